#include "recognition/SearchablePdf.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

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

namespace pv {

namespace {

// The layer's pages are this many times the page they go over: Qt writes a page's size in
// whole points, and a tenth of a point is within what a selection shows.
constexpr double kLayerScale = 10;
// The size the words are drawn at before each is scaled onto its box.
constexpr double kFontSize = 50;
// A picture that declares no resolution (Qt reads 96 dpi then).
constexpr double kPictureDpi = 96;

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
    const double height = line.bounds.bottom - line.bounds.top;
    std::optional<LayerWord> word;
    QString wordText;
    for (const TextBox* c : chars) {
        const QString text = QString::fromStdString(c->words).trimmed();
        if (text.isEmpty()) {
            continue;
        }
        if (word) {
            const double gap = c->bounds.left - word->box.right;
            const bool cjk = IsCjk(LastChar(wordText)) && IsCjk(FirstChar(text));
            if (!cjk && gap > height / 3) {
                out.push_back(std::move(*word));
                word.reset();
            }
        }
        if (word) {
            word->text += c->words;
            wordText += text;
            word->box = Union(word->box, c->bounds);
        } else {
            word = LayerWord{text.toStdString(), c->bounds};
            wordText = text;
        }
    }
    if (word) {
        out.push_back(std::move(*word));
    }
}

// ---------------------------------------------------------------------------------------
// libqpdf

std::string Written(QPDF& pdf) {
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // Streams already compressed stay as they are (images are not decoded again); new ones
    // and plain ones are compressed.
    writer.setCompressStreams(true);
    writer.write();
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

// The page as a viewer shows it: its crop box, turned by its /Rotate.
struct PageFrame {
    QPDFObjectHandle::Rectangle crop;
    QSizeF viewed;  // points
};

PageFrame FrameOf(QPDFPageObjectHelper& page) {
    PageFrame frame;
    frame.crop = page.getCropBox().getArrayAsRectangle();
    const double w = std::fabs(frame.crop.urx - frame.crop.llx);
    const double h = std::fabs(frame.crop.ury - frame.crop.lly);
    int rotate = 0;
    QPDFObjectHandle r = page.getAttribute("/Rotate", false);
    if (r.isInteger()) {
        rotate = static_cast<int>(((r.getIntValue() % 360) + 360) % 360);
    }
    frame.viewed = rotate == 90 || rotate == 270 ? QSizeF(h, w) : QSizeF(w, h);
    return frame;
}

// One page of the layer: its size and its words mapped onto it.
struct LayerPage {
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
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72);  // one unit, one point
        writer.setCreator(QStringLiteral("Pellavine"));
        auto sizeOf = [](const LayerPage& p) {
            return QPageSize(
                QSizeF(std::max(1.0, std::round(p.points.width() * kLayerScale)),
                       std::max(1.0, std::round(p.points.height() * kLayerScale))),
                QPageSize::Point, QString(), QPageSize::ExactMatch);
        };
        writer.setPageLayout(QPageLayout(sizeOf(pages.front()), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0), QPageLayout::Point));
        QPainter painter;
        if (!painter.begin(&writer)) {
            throw SearchablePdfError("the text layer cannot be drawn");
        }
        const QFont font = LayerFont();
        painter.setFont(font);
        painter.setPen(Qt::black);
        const QFontMetricsF metrics(font, &writer);
        const double height = metrics.ascent() + metrics.descent();
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (i > 0) {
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
                if (!(advance > 0) || !(w > 0) || !(h > 0) || !(height > 0)) {
                    continue;
                }
                const double sx = w / advance;
                const double sy = h / height;
                const QTransform local(sx, 0, 0, sy, word.box.left,
                                       word.box.top + metrics.ascent() * sy);
                painter.setTransform(local * base);
                painter.drawText(QPointF(0, 0), text);
            }
        }
        painter.end();
    }
    return bytes;
}

// Qt embeds only the glyphs used but names the font as the whole one; readers tell a subset
// by a tag of six capitals before its name. The tag comes from the subset's bytes, so that
// two subsets of one font in a joined document keep apart.
void TagSubsets(QPDF& layer) {
    for (QPDFObjectHandle& font : layer.getAllObjects()) {
        if (!font.isDictionary() || !font.getKey("/Type").isNameAndEquals("/Font") ||
            !font.getKey("/Subtype").isNameAndEquals("/Type0") ||
            !font.getKey("/BaseFont").isName()) {
            continue;
        }
        QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
        if (!descendants.isArray() || descendants.getArrayNItems() < 1) {
            continue;
        }
        QPDFObjectHandle cidFont = descendants.getArrayItem(0);
        QPDFObjectHandle descriptor = cidFont.getKey("/FontDescriptor");
        QPDFObjectHandle file = descriptor.getKey("/FontFile2");
        if (!file.isStream()) {
            continue;
        }
        const std::shared_ptr<Buffer> bytes = file.getRawStreamData();
        std::size_t hash = std::hash<std::string_view>{}(std::string_view(
            reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize()));
        std::string tag;
        for (int i = 0; i < 6; ++i) {
            tag += static_cast<char>('A' + hash % 26);
            hash /= 26;
        }
        const std::string base = font.getKey("/BaseFont").getName();
        if (base.size() > 8 && base[7] == '+') {
            continue;  // tagged already
        }
        const QPDFObjectHandle name = QPDFObjectHandle::newName("/" + tag + "+" + base.substr(1));
        font.replaceKey("/BaseFont", name);
        cidFont.replaceKey("/BaseFont", name);
        if (descriptor.isDictionary()) {
            descriptor.replaceKey("/FontName", name);
        }
    }
}

// Lays the layer's pages over the pages of target: layerOf[i] the layer page of target's
// page i, or -1 for none. The words are made invisible (text render mode 3); the page's own
// content is wrapped in q/Q so that what it leaves in the graphics state cannot move them.
void LayOver(QPDF& target, QPDF& layer, const std::vector<int>& layerOf) {
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(target).getAllPages();
    std::vector<QPDFPageObjectHelper> layers = QPDFPageDocumentHelper(layer).getAllPages();
    for (std::size_t i = 0; i < pages.size() && i < layerOf.size(); ++i) {
        const int l = layerOf[i];
        if (l < 0 || static_cast<std::size_t>(l) >= layers.size()) {
            continue;
        }
        QPDFPageObjectHelper& page = pages[i];
        layers[l].addPageContents(QPDFObjectHandle::newStream(&layer, "3 Tr\n"), true);
        const QPDFObjectHandle form = target.copyForeignObject(layers[l].getFormXObjectForPage());
        QPDFObjectHandle resources = page.getAttribute("/Resources", true);
        if (!resources.isDictionary()) {
            resources = QPDFObjectHandle::newDictionary();
            page.getObjectHandle().replaceKey("/Resources", resources);
        }
        resources.mergeResources(QPDFObjectHandle::parse("<< /XObject << >> >>"));
        int suffix = 0;
        const std::string name = resources.getUniqueResourceName("/PvText", suffix);
        resources.getKey("/XObject").replaceKey(name, form);
        const PageFrame frame = FrameOf(page);
        const std::string place = page.placeFormXObject(form, name, frame.crop, true, true, true);
        page.addPageContents(QPDFObjectHandle::newStream(&target, "q\n"), true);
        page.addPageContents(QPDFObjectHandle::newStream(&target, "\nQ\nq\n" + place + "\nQ\n"),
                             false);
    }
}

// The layer pages for the readings, and which target page each goes over.
void AddLayerPage(std::vector<LayerPage>& layerPages, std::vector<int>& layerOf,
                  const PageReading* reading, QSizeF viewed) {
    layerOf.push_back(-1);
    if (reading == nullptr || reading->answer.empty() || reading->sent.isEmpty() ||
        viewed.isEmpty()) {
        return;
    }
    std::vector<LayerWord> words = LayerWords(reading->answer);
    if (words.empty()) {
        return;
    }
    layerOf.back() = static_cast<int>(layerPages.size());
    layerPages.push_back(
        {viewed, UprightToPage(AnswerDirection(reading->answer), reading->sent, viewed),
         std::move(words)});
}

std::string WithLayer(QPDF& target, std::span<const PageReading> readings) {
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(target).getAllPages();
    std::vector<LayerPage> layerPages;
    std::vector<int> layerOf;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        AddLayerPage(layerPages, layerOf, i < readings.size() ? &readings[i] : nullptr,
                     FrameOf(pages[i]).viewed);
    }
    if (layerPages.empty()) {
        return Written(target);
    }
    const QByteArray layerBytes = DrawLayer(layerPages);
    QPDF layer;
    layer.processMemoryFile("text layer", layerBytes.constData(),
                            static_cast<std::size_t>(layerBytes.size()));
    TagSubsets(layer);
    LayOver(target, layer, layerOf);
    return Written(target);
}

// The number of colour components of a JPEG, from its frame header; 0 when none is found.
int JpegComponents(std::string_view bytes) {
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
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                           marker != 0xC8 && marker != 0xCC;
        if (frame) {
            return i + 9 < bytes.size() ? static_cast<unsigned char>(bytes[i + 9]) : 0;
        }
        i += 2 + length;
    }
    return 0;
}

}  // namespace

int AnswerDirection(std::string_view answer) {
    try {
        const json::Value tree = json::ParseTree(answer);
        const json::Value* d = tree.Find("direction");
        if (d != nullptr && d->kind == json::Value::Kind::Number &&
            (d->text == "1" || d->text == "2" || d->text == "3")) {
            return d->text[0] - '0';
        }
    } catch (const std::exception&) {
        // not JSON: no direction
    }
    return 0;
}

QTransform UprightToPage(int direction, QSize sent, QSizeF page) {
    const double w = sent.width();
    const double h = sent.height();
    // The picture was turned clockwise by `direction` quarters to be set upright; this
    // turns the upright frame back.
    QTransform back;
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
    return back * QTransform::fromScale(page.width() / w, page.height() / h);
}

std::vector<LayerWord> LayerWords(std::string_view answer) {
    const AnswerBoxes found = FindBoxes(answer);
    std::vector<std::vector<const TextBox*>> charsOf(found.boxes.size());
    for (const TextBox& part : found.parts) {
        if (part.parent < charsOf.size()) {
            charsOf[part.parent].push_back(&part);
        }
    }
    std::vector<LayerWord> words;
    for (std::size_t i = 0; i < found.boxes.size(); ++i) {
        const TextBox& box = found.boxes[i];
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
        QPDF target;
        target.setSuppressWarnings(true);
        target.processFile(pdf.c_str());
        return WithLayer(target, readings);
    } catch (const SearchablePdfError&) {
        throw;
    } catch (const std::exception& e) {
        throw SearchablePdfError(pdf.string() + ": " + e.what());
    }
}

std::string SearchablePdfFromPicture(std::string_view pictureBytes, const PageReading& reading) {
    const QByteArray bytes = QByteArray::fromRawData(pictureBytes.data(),
                                                     static_cast<qsizetype>(pictureBytes.size()));
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    reader.setAutoTransform(false);  // as the service gets it
    const QByteArray format = reader.format();
    QImage image = reader.read();
    if (image.isNull()) {
        throw SearchablePdfError("the picture cannot be read: " +
                                 reader.errorString().toStdString());
    }
    // Files keep whole dots per metre or per inch: 300 dpi is read back as 299.9994.
    auto dpi = [](int dotsPerMeter) {
        const double d = std::round(dotsPerMeter * 0.0254);
        return d >= 1 ? d : kPictureDpi;
    };
    const double dpiX = dpi(image.dotsPerMeterX());
    const double dpiY = dpi(image.dotsPerMeterY());
    const double pageW = image.width() * 72 / dpiX;
    const double pageH = image.height() * 72 / dpiY;
    try {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle picture = QPDFObjectHandle::newStream(&pdf);
        const int jpegComponents = format == "jpeg" ? JpegComponents(pictureBytes) : 0;
        const bool gray = jpegComponents == 1 || (jpegComponents == 0 && image.allGray());
        picture.replaceDict(QPDFObjectHandle::parse(
            "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width()) +
            " /Height " + std::to_string(image.height()) + " /ColorSpace " +
            (gray ? "/DeviceGray" : "/DeviceRGB") + " /BitsPerComponent 8 >>"));
        if (jpegComponents == 1 || jpegComponents == 3) {
            picture.replaceStreamData(std::string(pictureBytes),
                                      QPDFObjectHandle::newName("/DCTDecode"),
                                      QPDFObjectHandle::newNull());
        } else {
            // Transparency is laid on white, as a page shows it.
            const QImage flat = image.hasAlphaChannel()
                                    ? image.convertToFormat(QImage::Format_RGB32)
                                    : image;
            const QImage pixels = flat.convertToFormat(gray ? QImage::Format_Grayscale8
                                                            : QImage::Format_RGB888);
            const auto row = static_cast<std::size_t>(pixels.width()) * (gray ? 1 : 3);
            std::string data;
            data.reserve(row * static_cast<std::size_t>(pixels.height()));
            for (int y = 0; y < pixels.height(); ++y) {
                data.append(reinterpret_cast<const char*>(pixels.constScanLine(y)), row);
            }
            picture.replaceStreamData(data, QPDFObjectHandle::newNull(),
                                      QPDFObjectHandle::newNull());
        }
        const std::string w = std::to_string(pageW);
        const std::string h = std::to_string(pageH);
        QPDFObjectHandle content =
            QPDFObjectHandle::newStream(&pdf, "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n");
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 " + w + " " + h +
                                    "] /Resources << /XObject << >> >> >>"));
        page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", picture);
        page.replaceKey("/Contents", content);
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
        return WithLayer(pdf, std::span(&reading, 1));
    } catch (const SearchablePdfError&) {
        throw;
    } catch (const std::exception& e) {
        throw SearchablePdfError(e.what());
    }
}

std::string JoinPdfs(std::span<const std::string> documents) {
    try {
        QPDF joined;
        joined.emptyPDF();
        QPDFPageDocumentHelper out(joined);
        // The sources must live until the joined document is written.
        std::vector<std::unique_ptr<QPDF>> sources;
        for (const std::string& document : documents) {
            auto source = std::make_unique<QPDF>();
            source->setSuppressWarnings(true);
            source->processMemoryFile("document", document.data(), document.size());
            for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*source).getAllPages()) {
                out.addPage(page, false);
            }
            sources.push_back(std::move(source));
        }
        return Written(joined);
    } catch (const std::exception& e) {
        throw SearchablePdfError(std::string("the PDFs cannot be joined: ") + e.what());
    }
}

}  // namespace pv
