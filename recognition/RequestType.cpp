/*
 * Holds the catalogue of request kinds as constant tables and answers lookups in it by display
 * name, member or piece. Each row of kKinds ties a list text to an endpoint, the inputs it needs,
 * its body form and a span over one of the piece arrays above it. The tables have static storage,
 * so the spans, views and references handed out stay valid for the whole run. Searches go from the
 * top and stop at the first match, which matters because one row occurs twice.
 */
#include "recognition/RequestType.h"

#include <algorithm>

#include "platform/Text.h"

namespace pv {
namespace {

// The members' names, from the same list as the enumeration.
constexpr std::string_view kMemberNames[] = {
#define PV_REQUEST_TYPE_NAME(member) #member,
    PV_REQUEST_TYPES(PV_REQUEST_TYPE_NAME)
#undef PV_REQUEST_TYPE_NAME
};
// RequestTypeToString and StringToRequestType use a member's number as the index into this table,
// so the count must follow every change to the list.
static_assert(std::size(kMemberNames) == kRequestTypeCount);

using P = Piece;
using T = TRequestType;

// The order inside these arrays is the order of the pairs in the body; reordering one changes what
// is sent.
constexpr Piece kGeneralBasic[] = {P::Url, P::LanguageType, P::DetectDirection, P::DetectLanguage,
                                   P::Probability};
constexpr Piece kAccurateBasic[] = {P::DetectDirection, P::Probability};
constexpr Piece kGeneral[] = {P::Url,
                              P::RecognizeGranularity,
                              P::LanguageType,
                              P::DetectDirection,
                              P::DetectLanguage,
                              P::VertexesLocation,
                              P::Probability};
constexpr Piece kAccurate[] = {P::RecognizeGranularity, P::DetectDirection, P::VertexesLocation,
                               P::Probability};
constexpr Piece kHandwriting[] = {P::RecognizeGranularity, P::WordsType};
constexpr Piece kIdcard[] = {P::IdCardSide, P::DetectDirection, P::DetectRisk};
constexpr Piece kBusinessLicense[] = {P::DetectDirection, P::AccuracyHigh};
constexpr Piece kReceipt[] = {P::RecognizeGranularity, P::Probability, P::AccuracyNormal,
                              P::DetectDirection};
constexpr Piece kVatInvoice[] = {P::AccuracyHigh};
constexpr Piece kDrivingLicense[] = {P::DetectDirection, P::UnifiedValidPeriod};
constexpr Piece kVehicleLicense[] = {P::DetectDirection, P::AccuracyNormal, P::VehicleLicenseSide};
constexpr Piece kLicensePlate[] = {P::MultiDetect};
constexpr Piece kNumbers[] = {P::RecognizeGranularity, P::DetectDirection};
constexpr Piece kWebimage[] = {P::Url, P::DetectDirection, P::DetectLanguage};
constexpr Piece kLottery[] = {P::RecognizeGranularity};
constexpr Piece kInsurance[] = {P::RkvBusiness};
constexpr Piece kInvoice[] = {P::Location};

// A row whose body takes the pieces; the span refers to the array passed in, so that must be one
// of the constants above and not a temporary.
constexpr RequestKind Opt(std::string_view name, T member, Needs needs,
                          std::span<const Piece> pieces) {
    return {name, member, needs, Body::WithOptions, pieces};
}
// A row that needs a picture and has no pieces, so Offers is false for it whatever the piece.
constexpr RequestKind Img(std::string_view name, T member, Body body = Body::ImageOnly) {
    return {name, member, Needs::Picture, body, {}};
}

// The row index is not the member's number: form is member 14 but row 15, since a receipt row
// stands before it. The receipt row occurs twice with the same contents, which is how 33 members
// fill 34 rows.
constexpr RequestKind kKinds[] = {
    Opt("通用文字识别", T::general_basic, Needs::PictureOrUrl, kGeneralBasic),
    Opt("通用文字识别（高精度版）", T::accurate_basic, Needs::Picture, kAccurateBasic),
    Opt("通用文字识别（含位置信息版）", T::general, Needs::PictureOrUrl, kGeneral),
    Opt("通用文字识别（高精度含位置版）", T::accurate, Needs::Picture, kAccurate),
    Opt("手写文字识别", T::handwriting, Needs::Picture, kHandwriting),
    Opt("身份证识别", T::idcard, Needs::PictureAndSide, kIdcard),
    Img("银行卡识别", T::bankcard),
    Opt("营业执照识别", T::business_license, Needs::Picture, kBusinessLicense),
    Img("护照识别", T::passport),
    Img("名片识别", T::business_card),
    Img("户口本识别", T::household_register),
    Img("出生医学证明识别", T::birth_certificate),
    Img("港澳通行证识别", T::HK_Macau_exitentrypermit),
    Img("台湾通行证识别", T::taiwan_exitentrypermit),
    Opt("通用票据识别", T::receipt, Needs::Picture, kReceipt),
    Img("表格文字识别", T::form),
    Opt("通用票据识别", T::receipt, Needs::Picture, kReceipt),
    Opt("增值税发票识别", T::vat_invoice, Needs::Picture, kVatInvoice),
    Img("火车票识别", T::train_ticket),
    Img("出租车票识别", T::taxi_receipt),
    Img("定额发票识别", T::quota_invoice),
    Opt("驾驶证识别", T::driving_license, Needs::Picture, kDrivingLicense),
    Opt("行驶证识别", T::vehicle_license, Needs::Picture, kVehicleLicense),
    Opt("车牌识别", T::license_plate, Needs::Picture, kLicensePlate),
    Img("机动车销售发票识别", T::vehicle_invoice),
    Img("车辆合格证识别", T::vehicle_certificate),
    Img("VIN码识别", T::vin_code),
    Img("二维码识别", T::qrcode),
    Opt("数字识别", T::numbers, Needs::Picture, kNumbers),
    Opt("网络图片文字识别", T::webimage, Needs::PictureOrUrl, kWebimage),
    Opt("彩票识别", T::lottery, Needs::Picture, kLottery),
    Opt("保单识别", T::insurance_documents, Needs::Picture, kInsurance),
    Opt("通用机打发票识别", T::invoice, Needs::Picture, kInvoice),
    Img("行程单识别", T::air_ticket, Body::ImageOnlyLeadingAmp),
};
// DisplayNames has this number in its return type and copies that many rows.
static_assert(std::size(kKinds) == 34);

}  // namespace

std::string_view RequestTypeToString(TRequestType RequestType) {
    const auto i = static_cast<std::size_t>(RequestType);
    // The bound matters because the byte 255 from StringToRequestType is a possible value of the
    // type; it gives an empty view here.
    return i < std::size(kMemberNames) ? kMemberNames[i] : std::string_view{};
}

TRequestType StringToRequestType(std::string_view RequestType) {
    for (std::size_t i = 0; i < std::size(kMemberNames); ++i) {
        if (EqualsIgnoreCase(kMemberNames[i], RequestType)) {
            return static_cast<TRequestType>(i);
        }
    }
    // 255 lies outside the 33 members, so no row of kKinds carries it and a later search by member
    // finds nothing.
    return static_cast<TRequestType>(kNoRequestType);
}

std::span<const RequestKind> RequestKinds() {
    return kKinds;
}

std::array<std::string_view, 34> DisplayNames() {
    std::array<std::string_view, 34> names{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        names[i] = kKinds[i].displayName;
    }
    return names;
}

// Exact comparison, without trimming. For the name that is listed twice, the pointer is to the
// earlier row.
const RequestKind* FindRequestKind(std::string_view displayName) {
    for (const RequestKind& kind : kKinds) {
        if (kind.displayName == displayName) {
            return &kind;
        }
    }
    return nullptr;
}

bool Offers(const RequestKind& kind, Piece piece) {
    return std::ranges::find(kind.pieces, piece) != kind.pieces.end();
}

const RequestKind& LocatedKind(const RequestKind& kind) {
    TRequestType located = kind.member;
    // The replacement kinds take the same pieces and more: general adds RecognizeGranularity and
    // VertexesLocation to those of general_basic, and accurate adds the same two to
    // accurate_basic.
    if (kind.member == T::general_basic) {
        located = T::general;
    } else if (kind.member == T::accurate_basic) {
        located = T::accurate;
    }
    // The search is by member, so the second receipt row comes back as the first one: equal in
    // contents, but at another address. The argument itself is returned when no row has its
    // member.
    const auto found = std::ranges::find(kKinds, located, &RequestKind::member);
    return found != std::end(kKinds) ? *found : kind;
}

}  // namespace pv
