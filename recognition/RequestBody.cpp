/*
 * Checks that the inputs a row requires are filled in, and joins the image and the row's option
 * pairs into the request body. A picture counts as chosen when the trimmed image path is not
 * empty, but what goes into the body is the separate image parameter, unchanged. Names and values
 * of the options come from the vocabulary, so the image's is the one parameter name spelled out
 * here.
 */
#include "recognition/RequestBody.h"

#include <optional>

#include "platform/Text.h"
#include "recognition/RequestVocabulary.h"

namespace pv {

InputCheck CheckInputs(const RequestKind& kind, const RunInputs& in) {
    const bool picture = !TrimView(in.imagePath).empty();
    switch (kind.needs) {
        case Needs::Picture:
            return picture ? InputCheck::Ok : InputCheck::NoPicture;
        case Needs::PictureOrUrl:
            return picture || !TrimView(in.url).empty() ? InputCheck::Ok
                                                        : InputCheck::NoPictureOrUrl;
        case Needs::PictureAndSide:
            // A missing picture is reported before a missing side.
            if (!picture) {
                return InputCheck::NoPicture;
            }
            return TrimView(in.idCardSide).empty() ? InputCheck::NoIdCardSide : InputCheck::Ok;
    }
    return InputCheck::Ok;
}

namespace {

// The pair of one piece, its name and value as the vocabulary gives them.
void AppendPiece(std::string& body, Piece piece, const RunInputs& in) {
    const PieceWords& words = WordsOf(piece);
    if (const std::optional<std::string> value = SentValue(words, in)) {
        body += '&';
        body += words.parameter;
        body += '=';
        body += *value;
    }
}

}  // namespace

std::string BuildBody(const RequestKind& kind, const RunInputs& in) {
    switch (kind.body) {
        case Body::ImageOnly:
            return "image=" + in.imageParam;
        case Body::ImageOnlyLeadingAmp:
            return "&image=" + in.imageParam;
        case Body::WithOptions:
            break;
    }
    std::string body;
    body.reserve(in.imageParam.size() + 256);
    if (!TrimView(in.imagePath).empty()) {
        body += "&image=";
        body += in.imageParam;
    }
    for (const Piece piece : kind.pieces) {
        AppendPiece(body, piece, in);
    }
    // Each pair was added with a leading "&", so the first one goes: "&image=X&probability=true"
    // becomes "image=X&probability=true". Without a picture or any set option the body stays
    // empty.
    if (!body.empty()) {
        body.erase(0, 1);
    }
    return body;
}

}  // namespace pv
