// The client's request vocabulary against the stand-in's: the same endpoints and languages,
// and every value of every option, in a body the client builds, taken by the stand-in's
// checks and read as the option it is.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <variant>

#include "recognition/RequestVocabulary.h"
#include "standin/api/Api.h"

namespace {

TEST(StandinClientVocabulary, EndpointsAndLanguagesAreTheClients) {
    const auto kinds = standin::Kinds();
    ASSERT_EQ(kinds.size(), static_cast<std::size_t>(pv::kRequestTypeCount));
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(kinds[i].name, pv::RequestTypeToString(static_cast<pv::TRequestType>(i))) << i;
    }
    const auto languages = standin::Languages();
    const auto clients = pv::LanguageTypes();
    ASSERT_EQ(languages.size(), clients.size());
    for (std::size_t i = 0; i < languages.size(); ++i) {
        EXPECT_EQ(languages[i].type, clients[i].sent) << i;
    }
}

TEST(StandinClientVocabulary, EveryValueOfEveryOptionIsTakenAsSent) {
    using Request = standin::RecognitionRequest;
    // How the stand-in shows that it read each option, and the options it takes without an
    // effect on its answers: an option in neither is one that the stand-in does not know.
    const std::map<std::string_view, std::function<bool(const Request&, std::string_view)>> read = {
        {"language_type", [](const Request& r, auto v) { return r.languageType == v; }},
        {"detect_direction", [](const Request& r, auto) { return r.detectDirection; }},
        {"detect_language", [](const Request& r, auto) { return r.detectLanguage; }},
        {"probability", [](const Request& r, auto) { return r.probability; }},
        {"recognize_granularity", [](const Request& r, auto) { return r.smallGranularity; }},
        {"vertexes_location", [](const Request& r, auto) { return r.vertexes; }},
        {"words_type", [](const Request& r, auto) { return r.digitsOnly; }},
        {"id_card_side", [](const Request& r, auto v) { return r.idCardBack == (v == "back"); }},
        {"detect_risk", [](const Request& r, auto) { return r.detectRisk; }},
        {"multi_detect", [](const Request& r, auto) { return r.multiDetect; }},
    };
    // For these, being accepted by the parser is all that is checked.
    const std::set<std::string_view> withoutEffect = {
        "accuracy", "unified_valid_period", "vehicle_license_side", "rkv_business", "location"};
    for (const pv::RequestKind& kind : pv::RequestKinds()) {
        const standin::Kind* endpoint = standin::FindKind(pv::RequestTypeToString(kind.member));
        ASSERT_NE(endpoint, nullptr) << kind.displayName;
        for (const pv::Piece piece : kind.pieces) {
            const pv::PieceWords& words = pv::WordsOf(piece);
            std::vector<std::string_view> values;
            // A flag has one value to send, a choice has one per entry. Other forms, such as the
            // URL, leave the list empty, so the loop below skips them.
            if (words.form == pv::PieceForm::Flag) {
                values.push_back(words.on);
            } else if (words.form == pv::PieceForm::Choice) {
                for (const pv::Choice& choice : words.choices) {
                    values.push_back(choice.sent);
                }
            }
            for (const std::string_view value : values) {
                SCOPED_TRACE(std::string(kind.displayName) + " " + std::string(words.parameter) +
                             "=" + std::string(value));
                pv::RunInputs in;
                in.imagePath = "a.png";
                // Already percent-encoded, "%3D" being a "=", as the picture parameter is when
                // sent.
                in.imageParam = "iVBORw0KGgo%3D";
                // An empty string means that the option was taken.
                ASSERT_EQ(pv::SetOption(kind, in, words.parameter, value), "");
                const std::string body = pv::BuildBody(kind, in);
                // The "&" in front makes the match start at a parameter's name, not inside a
                // longer one. The value is sought as it stands, so a value that the client had to
                // percent-encode would not be found.
                EXPECT_NE(body.find("&" + std::string(words.parameter) + "=" + std::string(value)),
                          std::string::npos)
                    << body;
                const auto parsed =
                    standin::ParseRecognitionRequest(*endpoint, standin::FormFields::Parse(body));
                // The result holds either a request or an ErrorCode. The std::get in the message
                // below runs only when the assertion fails, which is when the ErrorCode is there.
                const Request* request = std::get_if<Request>(&parsed);
                ASSERT_NE(request, nullptr)
                    << body
                    << " refused: " << static_cast<int>(std::get<standin::ErrorCode>(parsed));
                // An option in neither table fails, so a new client option has to be entered in
                // one of them. The check gets the value sent: for id_card_side "front", idCardBack
                // must be false.
                if (const auto it = read.find(words.parameter); it != read.end()) {
                    EXPECT_TRUE(it->second(*request, value)) << body;
                } else {
                    EXPECT_TRUE(withoutEffect.contains(words.parameter)) << body;
                }
            }
        }
    }
}

}  // namespace
