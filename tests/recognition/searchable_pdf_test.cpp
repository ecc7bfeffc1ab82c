// Searchable PDFs read back with Poppler: pages and their sizes kept, the words in reading
// order where the answer put them, Chinese copied without blanks, nothing visible added, and
// a page's own drawing and fonts left as they were.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poppler-qt6.h>

#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "recognition/SearchablePdf.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using pvtest::TempDir;

// The scan: 1000 × 600 pixels at 300 dpi, a 240 × 144 point page.
constexpr int kScanW = 1000;
constexpr int kScanH = 600;
constexpr double kPt = 72.0 / 300;

QImage ScanPicture() {
    QImage image(kScanW, kScanH, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    image.setDotsPerMeterX(11811);  // 300 dpi
    image.setDotsPerMeterY(11811);
    QPainter p(&image);
    p.fillRect(100, 60, 500, 60, Qt::black);  // where the answer's first line is
    p.fillRect(100, 300, 300, 50, Qt::darkGray);
    return image;
}

std::string PdfOf(const std::function<void(QPdfWriter&, QPainter&)>& draw, QSizeF points) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(points, QPageSize::Point), QPageLayout::Portrait,
                                         QMarginsF(), QPageLayout::Point));
        QPainter painter(&writer);
        draw(writer, painter);
    }
    return bytes.toStdString();
}

// Two scanned pages.
std::string ScannedPdf() {
    return PdfOf(
        [](QPdfWriter& writer, QPainter& p) {
            p.drawImage(QRectF(0, 0, kScanW * kPt, kScanH * kPt), ScanPicture());
            writer.newPage();
            p.drawImage(QRectF(0, 0, kScanW * kPt, kScanH * kPt), ScanPicture());
        },
        QSizeF(kScanW * kPt, kScanH * kPt));
}

std::unique_ptr<Poppler::Document> Read(const std::string& pdf) {
    auto doc = Poppler::Document::loadFromData(QByteArray::fromStdString(pdf));
    EXPECT_TRUE(doc);
    return doc;
}

QString PageText(Poppler::Document& doc, int page) {
    return doc.page(page)->text(QRectF()).simplified();
}

QImage Rendered(Poppler::Document& doc, int page) {
    return doc.page(page)->renderToImage(72, 72).convertToFormat(QImage::Format_RGB32);
}

// The first page's content streams, joined.
std::string PageContent(const std::string& pdf) {
    QPDF q;
    q.processMemoryFile("pdf", pdf.data(), pdf.size());
    Pl_Buffer buffer("content");
    QPDFPageDocumentHelper(q).getAllPages().front().pipeContents(&buffer);
    const std::shared_ptr<Buffer> content = buffer.getBufferSharedPointer();
    return {reinterpret_cast<const char*>(content->getBuffer()), content->getSize()};
}

void ExpectNear(const QRectF& got, const QRectF& want, const std::string& what) {
    constexpr double kPoints = 3;
    EXPECT_NEAR(got.left(), want.left(), kPoints) << what;
    EXPECT_NEAR(got.top(), want.top(), kPoints) << what;
    EXPECT_NEAR(got.right(), want.right(), kPoints) << what;
    EXPECT_NEAR(got.bottom(), want.bottom(), kPoints) << what;
}

// The box Poppler finds for the first word that begins with `start`.
QRectF BoxOf(Poppler::Document& doc, int page, const QString& start) {
    for (const auto& box : doc.page(page)->textList()) {
        if (box->text().startsWith(start)) {
            return box->boundingBox();
        }
    }
    ADD_FAILURE() << "no word " << start.toStdString();
    return {};
}

const char* kAnswer =
    R"({"log_id":1,"words_result_num":3,"words_result":[)"
    R"({"location":{"left":100,"top":300,"width":300,"height":50},"words":"Second line"},)"
    R"({"location":{"left":100,"top":60,"width":500,"height":60},"words":"合同编号有限公司"},)"
    R"({"location":{"left":650,"top":65,"width":250,"height":50},"words":"No.7"}]})";

TEST(SearchablePdfTest, ScannedPdfGetsAnInvisibleLayerInReadingOrder) {
    TempDir dir;
    const std::string input = ScannedPdf();
    const fs::path file = dir.Write("scan.pdf", input);
    const std::vector<pv::PageReading> readings = {{kAnswer, QSize(kScanW, kScanH)}, {"", QSize()}};
    const std::string out = pv::SearchablePdfFromPdf(file, readings);

    const auto before = Read(input);
    const auto after = Read(out);
    ASSERT_EQ(after->numPages(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(after->page(i)->pageSizeF(), before->page(i)->pageSizeF());
        EXPECT_EQ(Rendered(*after, i), Rendered(*before, i)) << "page " << i + 1;
    }
    // Rows top to bottom, left to right; the Chinese as it was read, without blanks.
    EXPECT_EQ(PageText(*after, 0), "合同编号有限公司 No.7 Second line");
    EXPECT_EQ(PageText(*after, 1), "");
    ExpectNear(BoxOf(*after, 0, "合同"), QRectF(100 * kPt, 60 * kPt, 500 * kPt, 60 * kPt), "合同");
    ExpectNear(BoxOf(*after, 0, "Second").united(BoxOf(*after, 0, "line")),
               QRectF(100 * kPt, 300 * kPt, 300 * kPt, 50 * kPt), "Second line");
    // The font that covers the Chinese is in the file, with its map back to the characters.
    bool cjkFont = false;
    for (const Poppler::FontInfo& font : after->fonts()) {
        cjkFont =
            cjkFont || (font.isEmbedded() && font.isSubset() && font.name().contains("WenQuanYi"));
    }
    EXPECT_TRUE(cjkFont);
}

// A page turned a quarter: the answer's positions are those of the page set upright, and
// the words land back on the page as printed.
TEST(SearchablePdfTest, TurnedAnswerMapsBackToThePage) {
    TempDir dir;
    const fs::path file = dir.Write("scan.pdf", ScannedPdf());
    // Upright, the picture is 600 × 1000; its line at x 50..450, y 60..120, which is
    // x 60..120, y 150..550 on the page as printed, running upwards.
    const std::string answer =
        R"({"direction":1,"words_result":[{"location":{"left":50,"top":60,"width":400,)"
        R"("height":60},"words":"Turned"}]})";
    const std::vector<pv::PageReading> readings = {{answer, QSize(kScanW, kScanH)}};
    const auto after = Read(pv::SearchablePdfFromPdf(file, readings));
    ExpectNear(BoxOf(*after, 0, "Turned"), QRectF(60 * kPt, 150 * kPt, 60 * kPt, 400 * kPt),
               "Turned");
}

// A page drawn with vectors and fonts keeps its content stream and its fonts.
TEST(SearchablePdfTest, VectorPageKeepsItsDrawingAndFonts) {
    TempDir dir;
    const std::string input = PdfOf(
        [](QPdfWriter&, QPainter& p) {
            QFont font(QStringLiteral("DejaVu Serif"));
            font.setPointSize(14);
            p.setFont(font);
            p.drawText(QPointF(20, 40), QStringLiteral("Vector heading"));
            p.setPen(QPen(Qt::blue, 3));
            p.drawLine(QPointF(20, 60), QPointF(200, 60));
            p.drawEllipse(QRectF(50, 80, 60, 40));
        },
        QSizeF(240, 144));
    const fs::path file = dir.Write("vector.pdf", input);
    // Drawn at 300 dpi for the service: 1000 × 600 pixels.
    const std::string answer =
        R"({"words_result":[{"location":{"left":83,"top":120,"width":420,"height":50},)"
        R"("words":"Vector heading"}]})";
    const std::vector<pv::PageReading> readings = {{answer, QSize(kScanW, kScanH)}};
    const std::string out = pv::SearchablePdfFromPdf(file, readings);

    const auto before = Read(input);
    const auto after = Read(out);
    EXPECT_EQ(Rendered(*after, 0), Rendered(*before, 0));
    EXPECT_THAT(PageContent(out), testing::HasSubstr(PageContent(input)));
    // The page's own words and the layer's.
    EXPECT_EQ(PageText(*after, 0).count(QStringLiteral("heading")), 2);
    std::vector<QString> fontsAfter;
    for (const Poppler::FontInfo& font : after->fonts()) {
        fontsAfter.push_back(font.name());
    }
    const QList<Poppler::FontInfo> fontsBefore = before->fonts();
    ASSERT_FALSE(fontsBefore.isEmpty());
    for (const Poppler::FontInfo& font : fontsBefore) {
        EXPECT_THAT(fontsAfter, testing::Contains(font.name()));
    }
    EXPECT_EQ(fontsAfter.size(), static_cast<std::size_t>(fontsBefore.size()) + 1);
}

// A page that its /Rotate turns a quarter: the picture the service got was drawn turned, and
// the words land where they are seen.
TEST(SearchablePdfTest, RotatedPageGetsItsWordsWhereTheyAreSeen) {
    TempDir dir;
    const std::string input = ScannedPdf();
    QPDF pdf;
    pdf.processMemoryFile("scan", input.data(), input.size());
    QPDFPageDocumentHelper(pdf).getAllPages().front().rotatePage(90, false);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    const std::shared_ptr<Buffer> rotated = writer.getBufferSharedPointer();
    const fs::path file = dir.Write(
        "rotated.pdf",
        std::string(reinterpret_cast<const char*>(rotated->getBuffer()), rotated->getSize()));

    const std::string answer =
        R"({"words_result":[{"location":{"left":100,"top":60,"width":500,"height":60},)"
        R"("words":"Seen"}]})";
    const std::vector<pv::PageReading> readings = {{answer, QSize(kScanH, kScanW)}};
    const auto after = Read(pv::SearchablePdfFromPdf(file, readings));
    EXPECT_EQ(after->page(0)->pageSizeF(), QSizeF(kScanH * kPt, kScanW * kPt));
    ExpectNear(BoxOf(*after, 0, "Seen"), QRectF(100 * kPt, 60 * kPt, 500 * kPt, 60 * kPt), "Seen");
}

TEST(SearchablePdfTest, PictureBecomesOnePageAndJpegBytesGoInUnchanged) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ScanPicture().save(&buffer, "JPEG", 80);
    const std::string bytes = jpeg.toStdString();
    const std::string out = pv::SearchablePdfFromPicture(bytes, {kAnswer, QSize(kScanW, kScanH)});
    EXPECT_NE(out.find(bytes), std::string::npos);
    const auto after = Read(out);
    ASSERT_EQ(after->numPages(), 1);
    const QSizeF size = after->page(0)->pageSizeF();
    EXPECT_NEAR(size.width(), kScanW * kPt, 0.1);
    EXPECT_NEAR(size.height(), kScanH * kPt, 0.1);
    EXPECT_EQ(PageText(*after, 0), "合同编号有限公司 No.7 Second line");

    // A PNG's pixels, losslessly; joined after the JPEG's page.
    QByteArray png;
    QBuffer pngBuffer(&png);
    pngBuffer.open(QIODevice::WriteOnly);
    ScanPicture().save(&pngBuffer, "PNG");
    const std::string second = pv::SearchablePdfFromPicture(png.toStdString(), {"", QSize()});
    QPDF pdf;
    pdf.processMemoryFile("png", second.data(), second.size());
    QPDFObjectHandle picture =
        QPDFPageDocumentHelper(pdf).getAllPages().front().getImages().begin()->second;
    EXPECT_EQ(picture.getDict().getKey("/ColorSpace").getName(), "/DeviceGray");
    const std::shared_ptr<Buffer> pixels = picture.getStreamData();
    const QImage scan = ScanPicture();
    std::string rows;
    for (int y = 0; y < scan.height(); ++y) {
        rows.append(reinterpret_cast<const char*>(scan.constScanLine(y)), scan.width());
    }
    EXPECT_TRUE(
        std::string(reinterpret_cast<const char*>(pixels->getBuffer()), pixels->getSize()) == rows);
    const std::vector<std::string> documents = {out, second, out};
    const auto joined = Read(pv::JoinPdfs(documents));
    ASSERT_EQ(joined->numPages(), 3);
    EXPECT_EQ(PageText(*joined, 1), "");
    EXPECT_EQ(PageText(*joined, 2), "合同编号有限公司 No.7 Second line");

    EXPECT_THROW(pv::SearchablePdfFromPicture("not a picture", {}), pv::SearchablePdfError);
    EXPECT_THROW(pv::JoinPdfs(std::vector<std::string>{"not a PDF"}), pv::SearchablePdfError);
}

// A line with located characters gives its words: Latin words apart where the gap between
// them is wide, Chinese characters never apart.
TEST(SearchablePdfTest, LayerWordsFromLocatedCharacters) {
    auto ch = [](const char* c, int left) {
        return std::string(R"({"char":")") + c + R"(","location":{"left":)" + std::to_string(left) +
               R"(,"top":10,"width":18,"height":20}})";
    };
    const std::string answer =
        R"({"words_result":[{"location":{"left":0,"top":10,"width":300,"height":20},)"
        R"("words":"ab cd合同","chars":[)" +
        ch("a", 0) + "," + ch("b", 20) + "," + ch("c", 60) + "," + ch("d", 80) + "," +
        ch("合", 100) + "," + ch("同", 140) + "]}]}";
    const std::vector<pv::LayerWord> words = pv::LayerWords(answer);
    ASSERT_EQ(words.size(), 2U);
    EXPECT_EQ(words[0].text, "ab");
    EXPECT_EQ(words[0].box, (pv::BoxRect{0, 10, 38, 30}));
    EXPECT_EQ(words[1].text, "cd合同");
    EXPECT_EQ(words[1].box, (pv::BoxRect{60, 10, 158, 30}));
}

}  // namespace

// The layer's fonts need a QGuiApplication.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");  // listing the tests needs no display either
    }
    const QGuiApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
