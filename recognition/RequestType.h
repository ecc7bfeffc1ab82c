#pragma once
// The request kinds: the 33 service endpoints and the 34 display names of the list.
// One table drives both the option panel and the request body, so they cannot drift; what
// each body piece is called and sends is in RequestVocabulary.h.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pv {

// The endpoints, written once: each member is named after the last segment of its endpoint's
// path, and this one list gives both the enumeration and its name table (RequestTypeToString),
// so the two cannot disagree. In declaration order, which is the members' numbering.
#define PV_REQUEST_TYPES(X)     \
    X(general_basic)            \
    X(accurate_basic)           \
    X(general)                  \
    X(accurate)                 \
    X(handwriting)              \
    X(idcard)                   \
    X(bankcard)                 \
    X(business_license)         \
    X(passport)                 \
    X(business_card)            \
    X(household_register)       \
    X(birth_certificate)        \
    X(HK_Macau_exitentrypermit) \
    X(taiwan_exitentrypermit)   \
    X(form)                     \
    X(receipt)                  \
    X(vat_invoice)              \
    X(train_ticket)             \
    X(taxi_receipt)             \
    X(quota_invoice)            \
    X(driving_license)          \
    X(vehicle_license)          \
    X(license_plate)            \
    X(vehicle_invoice)          \
    X(vehicle_certificate)      \
    X(vin_code)                 \
    X(qrcode)                   \
    X(numbers)                  \
    X(webimage)                 \
    X(lottery)                  \
    X(insurance_documents)      \
    X(invoice)                  \
    X(air_ticket)

// Stored in one byte.
enum class TRequestType : std::uint8_t {
#define PV_REQUEST_TYPE_MEMBER(member) member,
    PV_REQUEST_TYPES(PV_REQUEST_TYPE_MEMBER)
#undef PV_REQUEST_TYPE_MEMBER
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
// Whether the row takes the piece (and the panel shows its control).
bool Offers(const RequestKind& kind, Piece piece);

// The kind whose answers locate the lines that this kind's answers give without positions:
// 通用文字识别（含位置信息版） (general) for 通用文字识别 (general_basic), the located
// high-precision kind (accurate) for accurate_basic; the kind itself for any other. Its
// options include those of the kind it stands for.
const RequestKind& LocatedKind(const RequestKind& kind);

}  // namespace pv
