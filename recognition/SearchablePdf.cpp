/*
 * Draws recognised words as a text layer and lays it over the pages of a PDF, or over one page
 * made from a picture. Both entry points open a pdf::Editor and pass it to WithLayer, which pairs
 * pages with readings by index, collects a LayerPage for each page that has words, draws these
 * with Qt as a separate PDF and has the editor lay it over before writing. Word boxes go through
 * two mappings: from the upright picture to the viewed page, then to the enlarged layer page.
 * Editor errors leave as SearchablePdfError.
 */
#include "recognition/SearchablePdf.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QImageReader>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/Json.h"
#include "recognition/CjkText.h"
#include "recognition/PdfEditing.h"

namespace pv {

namespace {

// The layer's pages are this many times the page they go over: Qt writes a page's size in
// whole points, and a tenth of a point is within what a selection shows.
constexpr double kLayerScale = 10;
// The size the words are drawn at before each is scaled onto its box.
constexpr double kFontSize = 50;
// A picture that declares no resolution (Qt reads 96 dpi then).
constexpr double kPictureDpi = 96;

// Works on whole code points, since a character outside the basic plane takes two QChars and half
// of it would not be recognised as CJK. An empty text gives 0.
char32_t LastChar(const QString& s) {
    const QList<uint> u = s.toUcs4();
    return u.isEmpty() ? 0 : static_cast<char32_t>(u.back());
}

char32_t FirstChar(const QString& s) {
    const QList<uint> u = s.toUcs4();
    return u.isEmpty() ? 0 : static_cast<char32_t>(u.front());
}

BoxRect Union(const BoxRect& a, const BoxRect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// The words of one line from its located characters, in the answer's order.
void AppendWords(std::vector<LayerWord>& out, const TextBox& line,
                 const std::vector<const TextBox*>& chars) {
    // The line's height stands in for the character size when gaps are judged.
    const double height = line.bounds.bottom - line.bounds.top;
    std::optional<LayerWord> word;
    QString wordText;
    for (const TextBox* c : chars) {
        const QString text = QString::fromStdString(c->words).trimmed();
        if (text.isEmpty()) {
            continue;
        }
        if (word) {
            // Measured from the right edge of the whole word so far; overlapping boxes give a
            // negative gap, which never splits.
            const double gap = c->bounds.left - word->box.right;
            const bool cjk = IsCjk(LastChar(wordText)) && IsCjk(FirstChar(text));
            if (!cjk && gap > height / 3) {
                out.push_back(std::move(*word));
                word.reset();
            }
        }
        if (word) {
            // The word keeps the character's text as the answer has it, while wordText takes the
            // trimmed form, so that LastChar sees a character and not a blank.
            word->text += c->words;
            wordText += text;
            word->box = Union(word->box, c->bounds);
        } else {
            word = LayerWord{text.toStdString(), c->bounds};
            wordText = text;
        }
    }
    // The loop stores a word when the next one begins, so the last is still pending here.
    if (word) {
        out.push_back(std::move(*word));
    }
}

// One page of the layer: its size and its words mapped onto it.
struct LayerPage {
    // The viewed page's size in points, before kLayerScale is applied.
    QSizeF points;
    QTransform toPage;
    std::vector<LayerWord> words;
};

QFont LayerFont() {
    // A font that covers CJK, for its glyphs' widths; Qt falls back per character for the
    // rest and embeds each font used as a subset.
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(kFontSize);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);
    return font;
}

// The text layer of the pages as a PDF of Qt's, one page each.
QByteArray DrawLayer(const std::vector<LayerPage>& pages) {
    // The inner block ends the writer's life before the bytes are returned, so the PDF is complete
    // by then. The list of pages must not be empty, as the first one sets the initial page size.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72);  // one unit, one point
        writer.setCreator(QStringLiteral("Pellavine"));
        // A page of 595.28 by 841.89 points becomes 5953 by 8419, so rounding shifts an edge by at
        // most 0.05 point of the real page. The lower limit of 1 keeps a tiny page from rounding
        // to nothing.
        auto sizeOf = [](const LayerPage& p) {
            return QPageSize(QSizeF(std::max(1.0, std::round(p.points.width() * kLayerScale)),
                                    std::max(1.0, std::round(p.points.height() * kLayerScale))),
                             QPageSize::Point, QString(), QPageSize::ExactMatch);
        };
        // The first page takes the layout in force when painting begins, so this has to come
        // before painter.begin.
        writer.setPageLayout(QPageLayout(sizeOf(pages.front()), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0), QPageLayout::Point));
        QPainter painter;
        if (!painter.begin(&writer)) {
            throw SearchablePdfError("the text layer cannot be drawn");
        }
        const QFont font = LayerFont();
        painter.setFont(font);
        painter.setPen(Qt::black);
        // Measured for the writer and not for the screen, so that widths are in the units in which
        // the text is drawn.
        const QFontMetricsF metrics(font, &writer);
        const double height = metrics.ascent() + metrics.descent();
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (i > 0) {
                // The layout applies to the page that newPage starts, so it is set first.
                writer.setPageLayout(QPageLayout(sizeOf(pages[i]), QPageLayout::Portrait,
                                                 QMarginsF(0, 0, 0, 0), QPageLayout::Point));
                writer.newPage();
            }
            const QTransform base =
                pages[i].toPage * QTransform::fromScale(kLayerScale, kLayerScale);
            for (const LayerWord& word : pages[i].words) {
                const QString text = QString::fromStdString(word.text);
                const double advance = metrics.horizontalAdvance(text);
                const double w = word.box.right - word.box.left;
                const double h = word.box.bottom - word.box.top;
                // Advance and height are divisors below. The negated form also rejects a NaN,
                // which a plain comparison with <= 0 would let through.
                if (!(advance > 0) || !(w > 0) || !(h > 0) || !(height > 0)) {
                    continue;
                }
                // Width and height are scaled separately so that the text fills its box: an
                // advance of 100 and a height of 50 on a box of 200 by 40 give 2 and 0.8.
                const double sx = w / advance;
                const double sy = h / height;
                // Text is drawn from its baseline, so the origin goes below the top of the box by
                // the scaled ascent: with an ascent of 40 and a scale of 0.8, by 32.
                const QTransform local(sx, 0, 0, sy, word.box.left,
                                       word.box.top + metrics.ascent() * sy);
                // Qt applies the left factor first: glyphs to the box in the upright picture, then
                // on to the layer page.
                painter.setTransform(local * base);
                painter.drawText(QPointF(0, 0), text);
            }
        }
        painter.end();
    }
    return bytes;
}

// The layer pages for the readings, and which target page each goes over.
void AddLayerPage(std::vector<LayerPage>& layerPages, std::vector<int>& layerOf,
                  const PageReading* reading, QSizeF viewed) {
    // The entry is added before any early return, so layerOf keeps one entry per target page. With
    // words on the second of three pages alone it ends as -1, 0, -1.
    layerOf.push_back(-1);
    // The two size tests also protect UprightToPage, which divides by the sent width and height.
    if (reading == nullptr || reading->answer.empty() || reading->sent.isEmpty() ||
        viewed.isEmpty()) {
        return;
    }
    std::vector<LayerWord> words = LayerWords(reading->answer);
    if (words.empty()) {
        return;
    }
    // Taken before the push, when the size is the index that the new page will get.
    layerOf.back() = static_cast<int>(layerPages.size());
    layerPages.push_back({viewed,
                          UprightToPage(AnswerDirection(reading->answer), reading->sent, viewed),
                          std::move(words)});
}

std::string WithLayer(pdf::Editor& target, std::span<const PageReading> readings) {
    const std::vector<pdf::ViewedSize> pages = target.Pages();
    std::vector<LayerPage> layerPages;
    std::vector<int> layerOf;
    // Pages beyond the readings go without a layer, and readings beyond the pages are ignored.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        AddLayerPage(layerPages, layerOf, i < readings.size() ? &readings[i] : nullptr,
                     QSizeF(pages[i].width, pages[i].height));
    }
    // DrawLayer cannot start without a page, so a document with no words is written with nothing
    // laid over it.
    if (!layerPages.empty()) {
        const QByteArray layer = DrawLayer(layerPages);
        target.LayOver(layer.toStdString(), layerOf);
    }
    return target.Write();
}

// The number of colour components of a JPEG, from its frame header; 0 when none is found.
int JpegComponents(std::string_view bytes) {
    // Skips the two-byte start marker, then goes from segment to segment.
    std::size_t i = 2;
    while (i + 4 <= bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) != 0xFF) {
            return 0;
        }
        const auto marker = static_cast<unsigned char>(bytes[i + 1]);
        if (marker == 0xFF) {
            ++i;  // fill byte
            continue;
        }
        const std::size_t length = (static_cast<unsigned char>(bytes[i + 2]) << 8U) |
                                   static_cast<unsigned char>(bytes[i + 3]);
        // The range C0 to CF holds the frame headers, except C4 (Huffman tables), C8 (reserved)
        // and CC (arithmetic coding conditions).
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // After the marker and the length, two bytes each, come one byte of precision and two
            // each for height and width; the component count is therefore at offset 9.
            return i + 9 < bytes.size() ? static_cast<unsigned char>(bytes[i + 9]) : 0;
        }
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
        // followed by one at 20. Even a length of 0 moves on, so the loop ends.
        i += 2 + length;
    }
    return 0;
}

}  // namespace

int AnswerDirection(std::string_view answer) {
    try {
        const json::Value tree = json::ParseTree(answer);
        const json::Value* d = tree.Find("direction");
        // The number's text is compared, so 0, a negative value or another spelling such as 1.0
        // counts as no turn.
        if (d != nullptr && d->kind == json::Value::Kind::Number &&
            (d->text == "1" || d->text == "2" || d->text == "3")) {
            return d->text[0] - '0';
        }
    } catch (const std::exception&) {
        // not JSON: no direction
    }
    return 0;
}

// The size sent is that of the picture before it was turned; for directions 1 and 3 the upright
// frame has its width and height swapped. Both sides must be above zero.
QTransform UprightToPage(int direction, QSize sent, QSizeF page) {
    const double w = sent.width();
    const double h = sent.height();
    // The picture was turned clockwise by `direction` quarters to be set upright; this
    // turns the upright frame back.
    QTransform back;
    // For a picture of 400 by 300, the upright point (50, 20) goes to (20, 250) for direction 1,
    // to (350, 280) for 2 and to (380, 50) for 3.
    switch (direction) {
        case 1:
            back = QTransform(0, -1, 1, 0, 0, h);
            break;
        case 2:
            back = QTransform(-1, 0, 0, -1, w, h);
            break;
        case 3:
            back = QTransform(0, 1, -1, 0, w, 0);
            break;
        default:
            break;
    }
    // Turning comes first, as the scale factors belong to the sides of the picture as sent.
    return back * QTransform::fromScale(page.width() / w, page.height() / h);
}

std::vector<LayerWord> LayerWords(std::string_view answer) {
    const AnswerBoxes found = FindBoxes(answer);
    // Characters grouped by the line they belong to. The pointers refer to found.parts, which must
    // stay unchanged until the words are made.
    std::vector<std::vector<const TextBox*>> charsOf(found.boxes.size());
    for (const TextBox& part : found.parts) {
        // A parent outside the boxes belongs to no line here, and the part is left out.
        if (part.parent < charsOf.size()) {
            charsOf[part.parent].push_back(&part);
        }
    }
    std::vector<LayerWord> words;
    for (std::size_t i = 0; i < found.boxes.size(); ++i) {
        const TextBox& box = found.boxes[i];
        // A line with located characters is cut into words; one without them goes in whole, over
        // the box of the line.
        if (!charsOf[i].empty()) {
            AppendWords(words, box, charsOf[i]);
        } else if (!QString::fromStdString(box.words).trimmed().isEmpty()) {
            words.push_back({box.words, box.bounds});
        }
    }
    return words;
}

std::string SearchablePdfFromPdf(const std::filesystem::path& pdf,
                                 std::span<const PageReading> readings) {
    try {
        pdf::Editor target = pdf::Editor::FromFile(pdf.string());
        return WithLayer(target, readings);
    } catch (const pdf::EditError& e) {
        throw SearchablePdfError(pdf.string() + ": " + e.what);
    }
}

std::string SearchablePdfFromPicture(std::string_view pictureBytes, const PageReading& reading) {
    // The array refers to the caller's bytes without a copy, so they must outlive the reader.
    const QByteArray bytes =
        QByteArray::fromRawData(pictureBytes.data(), static_cast<qsizetype>(pictureBytes.size()));
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    reader.setAutoTransform(false);  // as the service gets it
    // Asked before reading, because the reader reports an empty format once the image has been
    // read.
    const QByteArray format = reader.format();
    QImage image = reader.read();
    if (image.isNull()) {
        throw SearchablePdfError("the picture cannot be read: " +
                                 reader.errorString().toStdString());
    }
    // Files keep whole dots per metre or per inch: 300 dpi is read back as 299.9994.
    auto dpi = [](int dotsPerMeter) {
        // A picture that declares nothing has 0 dots per metre and falls below 1, so it gets the
        // default.
        const double d = std::round(dotsPerMeter * 0.0254);
        return d >= 1 ? d : kPictureDpi;
    };
    const double dpiX = dpi(image.dotsPerMeterX());
    const double dpiY = dpi(image.dotsPerMeterY());
    // 2480 pixels at 300 dpi make 2480 * 72 / 300 = 595.2 points.
    const double pageW = image.width() * 72 / dpiX;
    const double pageH = image.height() * 72 / dpiY;
    pdf::PicturePage page;
    page.width = image.width();
    page.height = image.height();
    page.pageWidth = pageW;
    page.pageHeight = pageH;
    // 0 stands for "not a JPEG" as well as for a JPEG whose frame header was not found; both go
    // the way of decoded pixels.
    const int jpegComponents = format == "jpeg" ? JpegComponents(pictureBytes) : 0;
    page.gray = jpegComponents == 1 || (jpegComponents == 0 && image.allGray());
    // JPEGs of one or three components go in with their own compressed bytes. Any other, such as
    // one of four components, is written as decoded RGB pixels.
    page.dct = jpegComponents == 1 || jpegComponents == 3;
    if (page.dct) {
        page.data = std::string(pictureBytes);
    } else {
        // Transparency is laid on white, as a page shows it.
        const QImage flat =
            image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image;
        const QImage pixels =
            flat.convertToFormat(page.gray ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        // Qt pads scan lines to a multiple of four bytes, so just the used part is copied: an RGB
        // row of 5 pixels has 15 bytes in a line of 16.
        const auto row = static_cast<std::size_t>(pixels.width()) * (page.gray ? 1 : 3);
        page.data.reserve(row * static_cast<std::size_t>(pixels.height()));
        for (int y = 0; y < pixels.height(); ++y) {
            page.data.append(reinterpret_cast<const char*>(pixels.constScanLine(y)), row);
        }
    }
    try {
        pdf::Editor target = pdf::Editor::FromPicture(page);
        return WithLayer(target, std::span(&reading, 1));
    } catch (const pdf::EditError& e) {
        throw SearchablePdfError(e.what);
    }
}

// The documents follow each other in the order given; they are copied, as the span does not own a
// vector to hand on.
std::string JoinPdfs(std::span<const std::string> documents) {
    try {
        return pdf::Join(std::vector<std::string>(documents.begin(), documents.end()));
    } catch (const pdf::EditError& e) {
        throw SearchablePdfError("the PDFs cannot be joined: " + e.what);
    }
}

}  // namespace pv
