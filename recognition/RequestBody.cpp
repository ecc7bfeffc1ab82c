#include "recognition/RequestBody.h"

#include "platform/HttpEncode.h"
#include "platform/Text.h"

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
            if (!picture) {
                return InputCheck::NoPicture;
            }
            return TrimView(in.idCardSide).empty() ? InputCheck::NoIdCardSide : InputCheck::Ok;
    }
    return InputCheck::Ok;
}

namespace {

void AppendPiece(std::string& body, Piece piece, const RunInputs& in) {
    auto flag = [&body](bool on, std::string_view text) {
        if (on) {
            body += text;
        }
    };
    switch (piece) {
        case Piece::Url:
            if (!TrimView(in.url).empty()) {
                body += "&url=";
                body += HTTPEncode(TrimView(in.url));
            }
            break;
        case Piece::LanguageType:
            if (!in.languageType.empty()) {
                body += "&language_type=";
                body += TrimView(in.languageType);
            }
            break;
        case Piece::DetectDirection:
            flag(in.detectDirection, "&detect_direction=true");
            break;
        case Piece::DetectLanguage:
            flag(in.detectLanguage, "&detect_language=true");
            break;
        case Piece::Probability:
            flag(in.probability, "&probability=true");
            break;
        case Piece::RecognizeGranularity:
            flag(in.recognizeGranularity, "&recognize_granularity=small");
            break;
        case Piece::VertexesLocation:
            flag(in.vertexesLocation, "&vertexes_location=true");
            break;
        case Piece::WordsType:
            flag(in.wordsType, "&words_type=number");
            break;
        case Piece::IdCardSide:
            body +=
                TrimView(in.idCardSide) == "正面" ? "&id_card_side=front" : "&id_card_side=back";
            break;
        case Piece::DetectRisk:
            flag(in.detectRisk, "&detect_risk=true");
            break;
        case Piece::AccuracyHigh:
            flag(in.accuracy, "&accuracy=high");
            break;
        case Piece::AccuracyNormal:
            flag(in.accuracy, "&accuracy=normal");
            break;
        case Piece::UnifiedValidPeriod:
            flag(in.unifiedValidPeriod, "&unified_valid_period=true");
            break;
        case Piece::VehicleLicenseSide:
            if (TrimView(in.vehicleLicenseSide) == "正页") {
                body += "&vehicle_license_side=front";
            } else if (TrimView(in.vehicleLicenseSide) == "副页") {
                body += "&vehicle_license_side=back";
            }
            break;
        case Piece::MultiDetect:
            flag(in.multiDetect, "&multi_detect=true");
            break;
        case Piece::RkvBusiness:
            flag(in.rkvBusiness, "&rkv_business=true");
            break;
        case Piece::Location:
            flag(in.location, "&location=true");
            break;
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
    if (!body.empty()) {
        body.erase(0, 1);
    }
    return body;
}

}  // namespace pv
