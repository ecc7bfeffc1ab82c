/*
 * Holds the fixed tables of request kinds and languages and turns a form body into a checked
 * RecognitionRequest. A caller finds the Kind by name first, then passes it with the parsed fields
 * to ParseRecognitionRequest, which stops at the first error. Options are checked before the
 * picture is looked for, so a bad option wins over a missing picture. The image is kept as text
 * here and is not decoded. The tables are constant, so they can be read from several threads
 * without a lock.
 */
#include "standin/api/Api.h"

#include <algorithm>
#include <array>

namespace standin {
namespace {

// The defaults describe the commonest row, so such a kind needs only its name. Arguments are
// positional: idcard has to spell out digitsOnly as false to reach needsSide.
constexpr Kind K(std::string_view name, Shape shape = Shape::LinesWithPlace,
                 bool digitsOnly = false, bool needsSide = false) {
    return Kind{name, shape, digitsOnly, needsSide};
}

// Kinds without an answer shape of their own yet answer with placed lines.
constexpr std::array kKinds = {
    K("general_basic", Shape::Lines),
    K("accurate_basic", Shape::Lines),
    K("general"),
    K("accurate"),
    K("handwriting"),
    K("idcard", Shape::IdCard, false, true),
    K("bankcard", Shape::BankCard),
    K("business_license"),
    K("passport"),
    K("business_card"),
    K("household_register"),
    K("birth_certificate"),
    K("HK_Macau_exitentrypermit"),
    K("taiwan_exitentrypermit"),
    K("form", Shape::Form),
    K("receipt"),
    K("vat_invoice"),
    K("train_ticket"),
    K("taxi_receipt"),
    K("quota_invoice"),
    K("driving_license"),
    K("vehicle_license"),
    K("license_plate", Shape::LicensePlate),
    K("vehicle_invoice"),
    K("vehicle_certificate"),
    K("vin_code", Shape::Vin),
    K("qrcode", Shape::Codes),
    K("numbers", Shape::LinesWithPlace, true),
    K("webimage", Shape::Lines),
    K("lottery"),
    K("insurance_documents"),
    K("invoice"),
    K("air_ticket"),
};

// Matched by exact letter case. The first row repeats the defaults of RecognitionRequest, which
// apply when language_type is absent; keep the two in step.
constexpr std::array<Language, 10> kLanguages = {{
    {"CHN_ENG", "chi_sim+eng"},
    {"ENG", "eng"},
    {"POR", "por"},
    {"FRE", "fra"},
    {"GER", "deu"},
    {"ITA", "ita"},
    {"SPA", "spa"},
    {"RUS", "rus"},
    {"JAP", "jpn"},
    {"KOR", "kor"},
}};

// A "true"/"false" option: absent leaves it false.
bool ReadFlag(const FormFields& body, std::string_view name, bool& flag) {
    const auto value = body.Find(name);
    if (!value) {
        return true;
    }
    if (*value == "true") {
        flag = true;
        return true;
    }
    // Returns whether the value was acceptable, not the flag itself. Anything else, such as "1",
    // "TRUE" or an empty value, makes the request invalid.
    return *value == "false";
}

// An absent option passes, so a caller that requires one has to test for its presence separately.
bool OneOf(std::optional<std::string_view> value, std::initializer_list<std::string_view> set) {
    return !value || std::find(set.begin(), set.end(), *value) != set.end();
}

}  // namespace

std::string_view ErrorMessage(ErrorCode code) {
    switch (code) {
        case ErrorCode::DailyLimit:
            return "Open api daily request limit reached";
        case ErrorCode::QpsLimit:
            return "Open api qps request limit reached";
        case ErrorCode::UnsupportedMethod:
            return "Unsupported openapi method";
        case ErrorCode::TokenInvalid:
            return "Access token invalid or no longer valid";
        case ErrorCode::TokenExpired:
            return "Access token expired";
        case ErrorCode::InvalidParam:
            return "invalid param";
        case ErrorCode::NotEnoughParam:
            return "not enough param";
        case ErrorCode::ServiceNotSupport:
            return "service not support";
        case ErrorCode::ImageFormat:
            return "image format error";
        case ErrorCode::ImageSize:
            return "image size error";
        case ErrorCode::UrlFormat:
            return "url format illegal";
        case ErrorCode::UrlTimeout:
            return "url download timeout";
        case ErrorCode::UrlResponse:
            return "url response invalid";
        case ErrorCode::TargetDetect:
            return "target detect error";
        case ErrorCode::Internal:
            // Leaves the switch for the shared text below, which also serves a number that is no
            // enumerator.
            break;
    }
    return "internal error";
}

std::span<const Kind> Kinds() {
    return kKinds;
}

std::span<const Language> Languages() {
    return kLanguages;
}

// The pointer leads into the static table, so it stays valid for the whole run and may be kept in
// a request. Null means that no kind has exactly this name.
const Kind* FindKind(std::string_view name) {
    for (const Kind& kind : kKinds) {
        if (kind.name == name) {
            return &kind;
        }
    }
    return nullptr;
}

std::variant<RecognitionRequest, ErrorCode> ParseRecognitionRequest(const Kind& kind,
                                                                    const FormFields& body) {
    RecognitionRequest req;
    // Only the address is kept, so kind must outlive the request; entries from FindKind do.
    req.kind = &kind;
    req.digitsOnly = kind.digitsOnly;

    if (const auto lang = body.Find("language_type")) {
        const auto it = std::find_if(kLanguages.begin(), kLanguages.end(),
                                     [&](const Language& l) { return l.type == *lang; });
        if (it == kLanguages.end()) {
            return ErrorCode::InvalidParam;
        }
        req.languageType = it->type;
        req.tessLanguage = it->tess;
    }
    if (!ReadFlag(body, "detect_direction", req.detectDirection) ||
        !ReadFlag(body, "detect_language", req.detectLanguage) ||
        !ReadFlag(body, "probability", req.probability) ||
        !ReadFlag(body, "vertexes_location", req.vertexes)) {
        return ErrorCode::InvalidParam;
    }
    const auto granularity = body.Find("recognize_granularity");
    if (!OneOf(granularity, {"big", "small"})) {
        return ErrorCode::InvalidParam;
    }
    // An empty optional compares unequal to any string, so an absent option counts as "big".
    req.smallGranularity = granularity == "small";
    const auto wordsType = body.Find("words_type");
    if (!OneOf(wordsType, {"number"})) {
        return ErrorCode::InvalidParam;
    }
    // Only "number" gets past the check above, so presence alone decides. The option can add the
    // restriction to a kind but cannot lift the kind's own.
    req.digitsOnly = req.digitsOnly || wordsType.has_value();
    const auto side = body.Find("id_card_side");
    if (!OneOf(side, {"front", "back"})) {
        return ErrorCode::InvalidParam;
    }
    // An absent side reads as the front here; kinds that need one are refused further down.
    req.idCardBack = side == "back";
    // Taken as sent, as before: only "true" switches them on.
    req.detectRisk = body.Find("detect_risk") == "true";
    req.multiDetect = body.Find("multi_detect") == "true";

    if (const auto image = body.Find("image")) {
        req.image = *image;
        // Clients that forget to encode "+" send it as a blank.
        std::replace(req.image.begin(), req.image.end(), ' ', '+');
    }
    if (const auto url = body.Find("url")) {
        req.url = *url;
    }
    // An empty value counts as missing: "image=" without a url ends here. When both are sent, both
    // are kept and the choice is left to the caller.
    if (req.image.empty() && req.url.empty()) {
        return ErrorCode::NotEnoughParam;
    }
    // A wrong side was already refused as InvalidParam, so this catches only an absent one.
    if (kind.needsSide && !side) {
        return ErrorCode::NotEnoughParam;
    }
    return req;
}

}  // namespace standin
