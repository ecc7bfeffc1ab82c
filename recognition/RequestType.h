#pragma once
// The request kinds: the 33 service endpoints and the 34 display names of the list.
// One table drives both the option panel and the request body, so they cannot drift.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pv {

// Stored in one byte; each member's name is the last segment of its endpoint's path.
enum class TRequestType : std::uint8_t {
    general_basic,
    accurate_basic,
    general,
    accurate,
    handwriting,
    idcard,
    bankcard,
    business_license,
    passport,
    business_card,
    household_register,
    birth_certificate,
    HK_Macau_exitentrypermit,
    taiwan_exitentrypermit,
    form,
    receipt,
    vat_invoice,
    train_ticket,
    taxi_receipt,
    quota_invoice,
    driving_license,
    vehicle_license,
    license_plate,
    vehicle_invoice,
    vehicle_certificate,
    vin_code,
    qrcode,
    numbers,
    webimage,
    lottery,
    insurance_documents,
    invoice,
    air_ticket,
};

inline constexpr int kRequestTypeCount = 33;
// What StringToRequestType gives for a text that names no member.
inline constexpr std::uint8_t kNoRequestType = 255;

// The member's declared name, e.g. "HK_Macau_exitentrypermit".
std::string_view RequestTypeToString(TRequestType RequestType);
// Reverse lookup ignoring letter case; the byte 255 when no member has that name.
TRequestType StringToRequestType(std::string_view RequestType);

// The inputs a run checks before it builds the body.
enum class Needs : std::uint8_t { Picture, PictureOrUrl, PictureAndSide };

// The body pieces after the image, each tied to the option control that sets it.
enum class Piece : std::uint8_t {
    Url,
    LanguageType,
    DetectDirection,
    DetectLanguage,
    Probability,
    RecognizeGranularity,
    VertexesLocation,
    WordsType,
    IdCardSide,
    DetectRisk,
    AccuracyHigh,
    AccuracyNormal,
    UnifiedValidPeriod,
    VehicleLicenseSide,
    MultiDetect,
    RkvBusiness,
    Location,
};

// How the body of an image-only kind begins.
enum class Body : std::uint8_t {
    WithOptions,          // "image=" when a picture was chosen, then the pieces
    ImageOnly,            // "image=" + parameter, nothing else
    ImageOnlyLeadingAmp,  // "&image=" + parameter
};

struct RequestKind {
    std::string_view displayName;  // the list's text, compared whole
    TRequestType member;           // the endpoint
    Needs needs;
    Body body;
    std::span<const Piece> pieces;  // body order after the image; also the visible controls
};

// The 34 entries of the request-type list, in list order.
std::span<const RequestKind> RequestKinds();
// The display names in list order.
std::array<std::string_view, 34> DisplayNames();
// The row whose display name equals text exactly, or nullptr.
const RequestKind* FindRequestKind(std::string_view displayName);

}  // namespace pv
