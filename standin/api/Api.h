#pragma once
// The recognition endpoints as the service defines them: error codes, the request kinds
// and the checked options of one request.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "standin/api/FormBody.h"

namespace standin {

enum class ErrorCode : int {
    DailyLimit = 17,  // the account's recognitions of the day
    QpsLimit = 18,    // the account's recognitions a second, or the recognition queue is full
    UnsupportedMethod = 3,
    TokenInvalid = 110,
    TokenExpired = 111,
    InvalidParam = 216100,
    NotEnoughParam = 216101,
    ServiceNotSupport = 216102,
    ImageFormat = 216201,
    ImageSize = 216202,
    Internal = 282000,
    TargetDetect = 282102,
    UrlFormat = 282111,
    UrlTimeout = 282112,
    UrlResponse = 282113,
};

std::string_view ErrorMessage(ErrorCode code);

// Limits of the received picture.
inline constexpr std::size_t kMaxImageParam = 4194304;  // the image value after form-decoding
inline constexpr std::size_t kMaxUrlPicture = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxUrlLength = 1024;
inline constexpr int kMinSide = 15;
inline constexpr int kMaxSide = 4096;

enum class Shape : std::uint8_t {
    Lines,           // {"words":...} per line
    LinesWithPlace,  // and "location" per line
    // Kinds with answers of their own, read from the lines (or codes) on the picture.
    IdCard,
    BankCard,
    LicensePlate,
    Codes,
    Vin,
    Form,  // tables: forms_result
};

struct Kind {
    std::string_view name;  // the endpoint's last path segment, letter case significant
    Shape shape;
    bool digitsOnly;  // numbers: only digits count
    bool needsSide;   // idcard: id_card_side is required
};

std::span<const Kind> Kinds();
const Kind* FindKind(std::string_view name);

// The values of language_type and the Tesseract languages they stand for.
struct Language {
    std::string_view type;  // "CHN_ENG"
    std::string_view tess;  // "chi_sim+eng"
};
std::span<const Language> Languages();

struct RecognitionRequest {
    const Kind* kind = nullptr;
    std::string languageType = "CHN_ENG";
    std::string tessLanguage = "chi_sim+eng";
    bool detectDirection = false;
    bool detectLanguage = false;
    bool probability = false;
    bool smallGranularity = false;  // recognize_granularity=small: per-character boxes
    bool vertexes = false;
    bool digitsOnly = false;  // the kind's own, or handwriting with words_type=number
    bool idCardBack = false;  // id_card_side=back
    bool detectRisk = false;
    bool multiDetect = false;
    // The image value with blanks read as "+"; empty when none was sent.
    std::string image;
    std::string url;
};

// Checks the options of one request body. The error is InvalidParam for a value outside
// its set and NotEnoughParam for a missing picture or identity-card side.
std::variant<RecognitionRequest, ErrorCode> ParseRecognitionRequest(const Kind& kind,
                                                                    const FormFields& body);

}  // namespace standin
