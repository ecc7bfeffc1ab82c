/*
 * Draws mock identity cards, a bank card, licence plates and a label of codes, and shows them
 * lying on a table. Every public Render function works in two stages: it paints a flat picture in
 * its own pixel coordinates, ends that painter, and hands the picture to OnBackground, which adds
 * the table, the shadow and the turn. Most texts come from the sample constants, so that a reading
 * can be compared with them. Barcodes are first built as strings of widths or modules and then
 * painted, while libqrencode supplies the QR matrix.
 */
#include "standin/pictures/SamplePictures.h"

#include <qrencode.h>

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

namespace standin {
namespace {

QFont FontOf(const Look& look, int pixelSize) {
    QFont font(look.font);
    font.setPixelSize(pixelSize);
    font.setBold(look.bold);
    return font;
}

// The picture lying on a table, turned by the look's angle, as a camera sees it.
QImage OnBackground(const QImage& subject, const Look& look, QColor table) {
    // A fifth of the longer side goes round the subject: a 1000 by 630 card gets a margin of 200
    // and a photo of 1400 by 1030. The corners need that room to swing out; this card stays in
    // frame up to about 25 degrees.
    const int margin = std::max(subject.width(), subject.height()) / 5;
    QImage photo(subject.width() + 2 * margin, subject.height() + 2 * margin, QImage::Format_RGB32);
    QLinearGradient light(0, 0, photo.width(), photo.height());
    light.setColorAt(0, table.lighter(115));
    light.setColorAt(1, table.darker(110));
    QPainter p(&photo);
    p.fillRect(photo.rect(), light);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // These calls reach a point in reverse order: the subject's centre moves to the origin, is
    // turned there, and then goes to the photo's centre. In another order the subject would turn
    // about a corner and land off centre.
    p.translate(photo.width() / 2.0, photo.height() / 2.0);
    p.rotate(look.angle);
    p.translate(-subject.width() / 2.0, -subject.height() / 2.0);
    // Painted before the subject and in the same turned coordinates, so what stays visible is a
    // strip 6 pixels to the right and 8 below, and whatever shows through transparent corners.
    p.fillRect(QRect(6, 8, subject.width(), subject.height()), QColor(0, 0, 0, 60));  // shadow
    p.drawImage(0, 0, subject);
    return photo;
}

// A blank card with a diagonal gradient. Outside the rounded shape it stays transparent, which
// needs the alpha format, so that the table shows at the corners once OnBackground draws it.
QImage Card(int width, int height, QColor from, QColor to) {
    QImage card(width, height, QImage::Format_ARGB32_Premultiplied);
    card.fill(Qt::transparent);
    QPainter p(&card);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, width, height), 30, 30);
    p.fillPath(shape, g);
    return card;
}

// The y coordinate is the baseline, so glyphs rise above it. The painter keeps this font and pen
// afterwards, and callers drawing shapes next must set their own pen.
void Text(QPainter& p, int x, int baseline, const QString& text, const QFont& font, QColor color) {
    p.setFont(font);
    p.setPen(color);
    p.drawText(x, baseline, text);
}

// Code 128 patterns: widths of bar, space, bar, space, bar, space per symbol value.
constexpr std::array<const char*, 106> kCode128 = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232"};

// Module widths, bars first, of text in code set B with its check symbol.
std::string Code128Widths(std::string_view text) {
    constexpr int kStartB = 104;
    std::string widths = kCode128[kStartB];
    int sum = kStartB;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Set B numbers the ASCII characters from the space on: 'A' is 65 - 32 = 33. The text must
        // stay within 32 to 127, since the value is used directly as a table index.
        const int value = text[i] - 32;
        widths += kCode128[static_cast<std::size_t>(value)];
        // Weights count from 1 at the first character. For the text "A" the sum is 104 + 33 * 1 =
        // 137, and 137 % 103 = 34 selects the check symbol.
        sum += value * static_cast<int>(i + 1);
    }
    widths += kCode128[static_cast<std::size_t>(sum % 103)];
    // The stop has seven widths because it closes with a bar. The other symbols have six, an even
    // number, so the one after them begins with a bar again.
    return widths + "2331112";  // stop
}

// EAN-13 modules, 1 for a bar: guards, six digits in odd or even parity chosen by the
// first digit, the centre guard, six digits in right-hand code.
std::string Ean13Modules(std::string_view digits) {
    // Only the left odd patterns are stored; the other two sets are derived. For 0 the pattern is
    // 0001101, its complement 1110010 is the right-hand code, and that reversed, 0100111, is the
    // left even code.
    constexpr std::array<const char*, 10> kLeftOdd = {"0001101", "0011001", "0010011", "0111101",
                                                      "0100011", "0110001", "0101111", "0111011",
                                                      "0110111", "0001011"};
    // The first digit has no bars of its own: it is told by which of the next six digits use L
    // (odd) and which G (even). A leading 4 gives LGLLGG.
    constexpr std::array<const char*, 10> kParity = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL",
                                                     "LGLLGG", "LGGLLG", "LGGGLL", "LGLGLG",
                                                     "LGLGGL", "LGGLGL"};
    const auto right = [&](int d) {
        std::string r = kLeftOdd[static_cast<std::size_t>(d)];
        for (char& c : r) {
            c = c == '0' ? '1' : '0';
        }
        return r;
    };
    // Needs thirteen ASCII digits. The last one is drawn as given, not computed, so the text must
    // already carry its check digit.
    const int first = digits[0] - '0';
    std::string m = "101";
    for (std::size_t i = 1; i <= 6; ++i) {
        const int d = digits[i] - '0';
        if (kParity[static_cast<std::size_t>(first)][i - 1] == 'L') {
            m += kLeftOdd[static_cast<std::size_t>(d)];
        } else {
            const std::string r = right(d);
            m += std::string(r.rbegin(), r.rend());
        }
    }
    m += "01010";
    for (std::size_t i = 7; i <= 12; ++i) {
        m += right(digits[i] - '0');
    }
    return m + "101";
}

// Spaces are left unpainted, so the ground must already be light. Whole-pixel rectangles let
// adjoining modules join into one solid bar.
void DrawModules(QPainter& p, int x, int y, int module, int height, const std::string& modules) {
    for (std::size_t i = 0; i < modules.size(); ++i) {
        if (modules[i] == '1') {
            p.fillRect(x + static_cast<int>(i) * module, y, module, height, Qt::black);
        }
    }
}

struct QrDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// Draws the QR code of text at x, y; returns its side in pixels.
int DrawQr(QPainter& p, int x, int y, int module, std::string_view text) {
    const std::string s(text);
    // Version 0 lets the library pick the smallest symbol that fits, and the final 1 keeps upper
    // and lower case apart. A failure comes back as null.
    const std::unique_ptr<QRcode, QrDeleter> qr(
        QRcode_encodeString(s.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!qr) {
        throw std::runtime_error("QR encoding failed");
    }
    for (int r = 0; r < qr->width; ++r) {
        for (int c = 0; c < qr->width; ++c) {
            // There is one byte per module, row by row. The lowest bit means dark; the higher bits
            // carry other flags and must be masked off.
            if ((qr->data[r * qr->width + c] & 1) != 0) {
                p.fillRect(x + c * module, y + r * module, module, module, Qt::black);
            }
        }
    }
    return qr->width * module;
}

}  // namespace

QString Utf8(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QImage RenderIdCardFront(const Look& look) {
    QImage card = Card(1000, 630, QColor(232, 242, 246), QColor(246, 240, 226));
    QPainter p(&card);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor label(40, 100, 160);
    const QColor value(20, 20, 20);
    const QFont labels = FontOf(look, 34);
    const QFont values = FontOf(look, 40);
    Text(p, 60, 110, "姓 名", labels, label);
    Text(p, 200, 110, Utf8(sample::kName), values, value);
    Text(p, 60, 190, "性 别", labels, label);
    Text(p, 200, 190, Utf8(sample::kSex), values, value);
    Text(p, 330, 190, "民 族", labels, label);
    Text(p, 470, 190, Utf8(sample::kNation), values, value);
    Text(p, 60, 270, "出 生", labels, label);
    // The same day as sample::kBirth, 19900307, in printed form. It is written out here, so a
    // change must be made in both places.
    Text(p, 200, 270, "1990 年 3 月 7 日", values, value);
    Text(p, 60, 350, "住 址", labels, label);
    const QString address = Utf8(sample::kAddress);
    // Splits by QString characters, not UTF-8 bytes: the first line holds ten and ends with 街, the
    // second starts with 4号院.
    Text(p, 200, 350, address.left(10), values, value);
    Text(p, 200, 410, address.mid(10), values, value);
    Text(p, 60, 560, "公民身份号码", labels, label);
    QFont number("DejaVu Sans Mono");
    number.setPixelSize(44);
    number.setBold(look.bold);
    Text(p, 330, 562, Utf8(sample::kIdNumber), number, value);
    // The photograph.
    p.fillRect(QRect(730, 90, 220, 280), QColor(214, 226, 236));
    p.setBrush(QColor(150, 160, 175));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(790, 130, 100, 130));
    // Angles are in sixteenths of a degree, so this is the upper half of the ellipse: shoulders
    // whose flat side lies at y = 270 + 100 = 370, the photograph's lower edge.
    p.drawChord(QRect(750, 270, 180, 200), 0, 180 * 16);
    // The painter has to finish with card before another painter reads it as a source.
    p.end();
    return OnBackground(card, look, QColor(120, 90, 60));
}

QImage RenderIdCardBack(const Look& look) {
    QImage card = Card(1000, 630, QColor(236, 244, 248), QColor(244, 238, 224));
    QPainter p(&card);
    p.setRenderHint(QPainter::Antialiasing);
    // The national emblem's place.
    p.setBrush(QColor(200, 40, 40));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(70, 50, 150, 150));
    const QColor ink(20, 20, 20);
    Text(p, 330, 150, "中华人民共和国", FontOf(look, 56), ink);
    Text(p, 360, 260, "居民身份证", FontOf(look, 72), ink);
    const QFont labels = FontOf(look, 34);
    const QFont values = FontOf(look, 38);
    Text(p, 150, 470, "签发机关", labels, ink);
    Text(p, 340, 470, Utf8(sample::kAuthority), values, ink);
    Text(p, 150, 550, "有效期限", labels, ink);
    // These are sample::kIssued and sample::kExpires in printed form, and must be kept in step
    // with them.
    Text(p, 340, 550, "2015.03.05-2035.03.05", values, ink);
    p.end();
    return OnBackground(card, look, QColor(70, 80, 95));
}

QImage RenderBankCard(const Look& look, const QString& typeText) {
    QImage card = Card(1000, 630, QColor(236, 226, 200), QColor(250, 246, 236));
    QPainter p(&card);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(30, 30, 40);
    Text(p, 60, 100, Utf8(sample::kBankName), FontOf(look, 52), QColor(170, 20, 30));
    Text(p, 430, 100, "ICBC", FontOf(look, 40), QColor(170, 20, 30));
    // The chip.
    p.setBrush(QColor(212, 175, 85));
    p.setPen(QColor(150, 120, 50));
    p.drawRoundedRect(QRect(80, 180, 130, 100), 14, 14);
    QFont digits("DejaVu Sans Mono");
    digits.setPixelSize(60);
    // The digits do not take look.font, so a look with another font than the default gets them
    // bold instead.
    digits.setBold(look.bold || look.font != "WenQuanYi Micro Hei");
    Text(p, 70, 400, Utf8(sample::kCardNumber), digits, ink);
    Text(p, 380, 480, "VALID THRU " + Utf8(sample::kValidDate), FontOf(look, 36), ink);
    Text(p, 70, 570, typeText, FontOf(look, 36), ink);
    // The card network's badge.
    p.setBrush(QColor(0, 110, 160));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRect(780, 470, 170, 110), 12, 12);
    p.end();
    return OnBackground(card, look, QColor(90, 70, 55));
}

// Builds the picture in three layers: the plate on transparent ground, a piece of car body under
// it, and the table under both. Only a blue plate has white characters and frame.
QImage RenderPlate(const QString& number, PlateColor color, const Look& look) {
    const int w = 700, h = 220;
    QImage plate(w, h, QImage::Format_ARGB32_Premultiplied);
    plate.fill(Qt::transparent);
    QPainter p(&plate);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ink = Qt::black;
    QBrush ground;
    switch (color) {
        case PlateColor::Blue:
            ground = QColor(16, 70, 180);
            ink = Qt::white;
            break;
        case PlateColor::Yellow:
            ground = QColor(245, 190, 20);
            break;
        case PlateColor::Green: {
            QLinearGradient g(0, 0, 0, h);
            g.setColorAt(0, QColor(235, 250, 240));
            g.setColorAt(1, QColor(60, 190, 100));
            ground = g;
            break;
        }
        case PlateColor::LightGreen:
            ground = QColor(170, 225, 180);
            break;
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, w, h), 16, 16);
    p.fillPath(shape, ground);
    p.setPen(QPen(ink, 5));
    p.drawRoundedRect(QRectF(8, 8, w - 16, h - 16), 10, 10);
    QFont font = FontOf(look, 140);
    font.setBold(true);
    font.setStretch(QFont::Condensed);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, number);
    p.end();

    // The plate on the car's bumper.
    QImage body(w + 300, h + 200, QImage::Format_ARGB32_Premultiplied);
    body.fill(QColor(150, 150, 155));
    QPainter b(&body);
    // The body is 420 high, so this strip covers 360 to 420, while the plate, drawn at 100 and 220
    // high, ends at 320, clear of it.
    b.fillRect(QRect(0, body.height() - 60, body.width(), 60), QColor(40, 40, 45));
    b.drawImage(150, 100, plate);
    b.end();
    return OnBackground(body, look, QColor(110, 115, 105));
}

QImage RenderCodes(const Look& look) {
    QImage label = Card(900, 1100, QColor(255, 255, 255), QColor(248, 248, 248));
    QPainter p(&label);
    const QColor ink(20, 20, 20);
    Text(p, 60, 80, "扫一扫", FontOf(look, 40), ink);
    DrawQr(p, 60, 120, 12, sample::kQrText);

    const std::string widths = Code128Widths(sample::kCode128Text);
    std::string modules;
    bool bar = true;
    // Bar and space alternate straight through the symbol borders: the widths 212222 become
    // 11011001100.
    for (const char c : widths) {
        modules.append(static_cast<std::size_t>(c - '0'), bar ? '1' : '0');
        bar = !bar;
    }
    // Sixteen symbols of 11 modules and a stop of 13 make 189 modules, or 567 pixels at 3 each,
    // which fits the 900-pixel label from x = 60.
    DrawModules(p, 60, 580, 3, 150, modules);
    Text(p, 60, 770, Utf8(sample::kCode128Text), FontOf(look, 32), ink);

    DrawModules(p, 80, 830, 4, 180, Ean13Modules(sample::kEan13Text));
    Text(p, 80, 1060, Utf8(sample::kEan13Text), FontOf(look, 32), ink);
    p.end();
    return OnBackground(label, look, QColor(180, 175, 165));
}

}  // namespace standin
