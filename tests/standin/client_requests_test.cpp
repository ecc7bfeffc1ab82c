// Requests as the client builds them, from its request vocabulary, sent to the stand-in with
// the real engine: every kind with every option it offers, none refused.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "StandinHarness.h"
#include "recognition/RequestVocabulary.h"
#include "standin/pictures/SamplePictures.h"

namespace standintest {
namespace {

// The kind's options set as the command line sets them: check boxes ticked, lists on their
// first entry.
pv::RunInputs EveryOption(const pv::RequestKind& kind, pv::RunInputs in) {
    for (const pv::Piece piece : kind.pieces) {
        const pv::PieceWords& words = pv::WordsOf(piece);
        if (words.form == pv::PieceForm::Url) {
            continue;
        }
        const std::string_view value =
            words.form == pv::PieceForm::Flag ? words.on : words.choices.front().sent;
        EXPECT_EQ(pv::SetOption(kind, in, words.parameter, value), "") << kind.displayName;
    }
    return in;
}

// The body as the log may show it: the picture left out.
std::string Shown(const std::string& body) {
    const std::size_t amp = body.find('&', 1);
    return body.starts_with("image=") || body.starts_with("&image=")
               ? "image=…" + (amp == std::string::npos ? "" : body.substr(amp))
               : body;
}

TEST(StandinClientRequests, EveryKindWithEveryOptionIsAnswered) {
    Harness h;
    PictureServer pictures;
    const std::string token = h.NewToken();
    pv::RunInputs words;
    words.imagePath = "words.png";
    words.imageParam = ImageParam(TextPng({"Pellavine 2024"}));
    // A plate, so that the plate kind finds one instead of answering "target detect error".
    pv::RunInputs plate = words;
    plate.imageParam =
        ImageParam(PngOf(standin::RenderPlate("京A·12345", standin::PlateColor::Blue)));

    const auto send = [&](const pv::RequestKind& kind, const pv::RunInputs& in) {
        const std::string endpoint(pv::RequestTypeToString(kind.member));
        const std::string body = pv::BuildBody(kind, in);
        SCOPED_TRACE(endpoint + " " + Shown(body));
        const auto res = h.Recognize(endpoint, body, token);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        const QJsonObject answer = JsonOf(res->body);
        EXPECT_FALSE(answer.contains("error_code")) << res->body;
        EXPECT_TRUE(answer.contains("log_id")) << res->body;
    };
    std::set<pv::TRequestType> sent;
    for (const pv::RequestKind& kind : pv::RequestKinds()) {
        if (!sent.insert(kind.member).second) {
            continue;  // the second entry of a kind listed twice
        }
        const pv::RunInputs& picture =
            kind.member == pv::TRequestType::license_plate ? plate : words;
        send(kind, EveryOption(kind, picture));
        // The kinds that take a URL, with the URL alone, as the client encodes it.
        if (pv::Offers(kind, pv::Piece::Url)) {
            pv::RunInputs byUrl = EveryOption(kind, words);
            byUrl.imagePath.clear();
            byUrl.url = pictures.Url("/demo.png");
            send(kind, byUrl);
        }
    }
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(pv::kRequestTypeCount));
}

}  // namespace
}  // namespace standintest
