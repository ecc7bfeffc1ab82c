#pragma once
// Pictures like the ones people photograph for the structured kinds: identity cards, a
// bank card, licence plates and a label with a QR code and barcodes, each lying on a
// background, possibly a little turned. The demo offers them and the tests read them.

#include <QImage>
#include <QString>
#include <string_view>

namespace standin {

// UTF-8 text, as the samples are written, for Qt.
QString Utf8(std::string_view s);

// How a picture is taken: turned by angle degrees (clockwise), the card's text in font.
struct Look {
    double angle = 0;
    QString font = "WenQuanYi Micro Hei";
    bool bold = false;
};

// What the sample pictures show, as a reading should give it.
namespace sample {
inline constexpr std::string_view kName = "张伟明";
inline constexpr std::string_view kSex = "男";
inline constexpr std::string_view kNation = "汉";
inline constexpr std::string_view kBirth = "19900307";
inline constexpr std::string_view kAddress = "北京市东城区景山前街4号院2单元301室";
inline constexpr std::string_view kIdNumber = "110101199003071233";
inline constexpr std::string_view kAuthority = "北京市公安局东城分局";
inline constexpr std::string_view kIssued = "20150305";
inline constexpr std::string_view kExpires = "20350305";
inline constexpr std::string_view kCardNumber = "6222 0212 3456 7890 128";
inline constexpr std::string_view kValidDate = "09/29";
inline constexpr std::string_view kBankName = "中国工商银行";
inline constexpr std::string_view kQrText = "https://example.org/a?b=1";
inline constexpr std::string_view kCode128Text = "PELLAVINE-2024";
inline constexpr std::string_view kEan13Text = "4006381333931";
}  // namespace sample

// Green: a new-energy plate, white at the top turning green; LightGreen: one of flat light
// green.
enum class PlateColor { Blue, Yellow, Green, LightGreen };

// Need a QGuiApplication for the fonts (the offscreen platform does).
QImage RenderIdCardFront(const Look& look = {});
QImage RenderIdCardBack(const Look& look = {});
// typeText: the card's kind printed at its bottom left ("信用卡"), or nothing when empty.
QImage RenderBankCard(const Look& look = {}, const QString& typeText = "储蓄卡");
// number as printed, e.g. "京A·12345", on a plate of its colour on a car's body.
QImage RenderPlate(const QString& number, PlateColor color, const Look& look = {});
// A QR code of kQrText, a CODE_128 barcode of kCode128Text and an EAN_13 of kEan13Text.
QImage RenderCodes(const Look& look = {});

}  // namespace standin
