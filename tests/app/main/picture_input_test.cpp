// Pictures that arrive by drag and drop or by Ctrl+V, and pictures over the limit shrunk on
// request: each must end as the same request as a picture chosen with "选择".

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QClipboard>
#include <QDropEvent>
#include <QImageReader>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTest>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FileDialogSeam.h"
#include "image/ImageParameter.h"
#include "image/PictureEncoding.h"
#include "recognition/RequestBody.h"
#include "recognition/RequestType.h"
#include "support/GuiTestMain.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"

namespace {

const std::string kQuestion = "msgbox:    是否缩小图片后使用？";

QString Q(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

// A small picture with a bit of everything: colours, a gradient, transparency.
QImage SmallPicture() {
    QImage picture(40, 30, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            picture.setPixel(x, y, qRgba(x * 6, y * 8, (x + y) * 3, x < 5 ? 0 : 255));
        }
    }
    return picture;
}

// Noise compresses badly in any format, so its files are as large as their pixels.
QImage NoisePicture(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    QRandomGenerator random(16);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            line[x] = random.generate() | 0xFF000000u;
        }
    }
    return picture;
}

// What a parameter decodes to: percent-encoding, then Base64, undone.
QImage DecodeParameter(const std::string& parameter) {
    QByteArray text = QByteArray::fromStdString(parameter);
    text.replace("%2B", "+").replace("%2F", "/").replace("%3D", "=");
    return QImage::fromData(QByteArray::fromBase64(text));
}

class PictureInput : public ::testing::Test {
protected:
    void SetUp() override {
        form = pvtest::MakeForm(dir.path());
        form->activateWindow();
        pv::SetOpenFileAnswer([this](const QString&) { return answer; });
    }
    void TearDown() override {
        pv::SetOpenFileAnswer({});
        QGuiApplication::clipboard()->clear();
    }

    void Choose(const QString& path) {
        answer = path;
        form->Button3->click();
    }

    // A drag of mime onto target: whether the drag was accepted, then the drop if it was.
    bool Drop(QWidget* target, std::unique_ptr<QMimeData> mime) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) {
            return false;
        }
        QDropEvent drop(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        QApplication::processEvents();  // the drop is taken once the drag has ended
        return true;
    }
    static std::unique_ptr<QMimeData> Files(const std::vector<QString>& paths) {
        auto mime = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString& p : paths) {
            urls.push_back(QUrl::fromLocalFile(p));
        }
        mime->setUrls(urls);
        return mime;
    }

    void PasteInto(QWidget* focus) {
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_V, Qt::ControlModifier);
        QApplication::processEvents();
    }

    // The body a recognition would send now.
    std::string Body() const {
        pv::RunInputs in;
        in.imagePath = form->Edit_image->text().toStdString();
        in.imageParam = form->Fstr_TYWZ;
        return pv::BuildBody(*pv::FindRequestKind("通用文字识别"), in);
    }

    pvtest::TempDir dir;
    pvtest::MessageRecorder messages;
    std::unique_ptr<TForm1> form;
    std::optional<QString> answer;
};

TEST_F(PictureInput, DroppedAndPastedFilesAreTakenAsIfChosen) {
    const QString path = Q(dir.Write("相片 1.PNG", pv::PngBytes(SmallPicture())));
    Choose(path);
    const std::string chosen = Body();
    ASSERT_NE(form->Fstr_TYWZ, "");
    ASSERT_EQ(form->Edit_image->text(), path);

    // Dropped on the window itself, or on a text box that would take a text drop.
    for (QWidget* target : {static_cast<QWidget*>(form.get()),
                            static_cast<QWidget*>(form->Edit_url), form->Memo_out->viewport()}) {
        form->Button1->click();
        EXPECT_TRUE(Drop(target, Files({path}))) << target->objectName().toStdString();
        EXPECT_EQ(Body(), chosen) << target->objectName().toStdString();
        EXPECT_EQ(form->Edit_image->text(), path);
    }

    // Copied in a file manager (a URL list), or its URL or path copied as text.
    for (const QString& text : {QString(), QUrl::fromLocalFile(path).toString(), path}) {
        form->Button1->click();
        std::unique_ptr<QMimeData> mime = text.isEmpty() ? Files({path}) : nullptr;
        if (!mime) {
            mime = std::make_unique<QMimeData>();
            mime->setText(text);
        }
        QGuiApplication::clipboard()->setMimeData(mime.release());
        PasteInto(form->Button2);
        EXPECT_EQ(Body(), chosen) << text.toStdString();
        EXPECT_EQ(form->Edit_image->text(), path);
    }
    EXPECT_TRUE(messages.Briefs().empty());
}

TEST_F(PictureInput, PastedPictureIsSentAsItsPng) {
    const QImage picture = SmallPicture();
    const QString path = Q(dir.Write("same.png", pv::PngBytes(picture)));
    Choose(path);
    const std::string chosen = Body();

    form->Button1->click();
    QGuiApplication::clipboard()->setImage(picture);
    PasteInto(form->Button2);
    EXPECT_EQ(Body(), chosen);
    EXPECT_EQ(form->Edit_image->text(), "剪贴板图片 40×30");
    EXPECT_TRUE(messages.Briefs().empty());

    // In a text box Ctrl+V pastes text, as ever.
    QGuiApplication::clipboard()->setText(path);
    PasteInto(form->Edit_url);
    EXPECT_EQ(form->Edit_url->text(), path);
    EXPECT_EQ(form->Edit_image->text(), "剪贴板图片 40×30");

    // A picture without text is taken wherever the focus is, the output box included.
    form->Button1->click();
    form->Memo_out->setPlainText("answer");
    QGuiApplication::clipboard()->setImage(picture);
    for (QWidget* focus :
         {static_cast<QWidget*>(form->Memo_out), static_cast<QWidget*>(form->Edit_url)}) {
        form->Button1->click();
        PasteInto(focus);
        EXPECT_EQ(form->Edit_image->text(), "剪贴板图片 40×30")
            << focus->objectName().toStdString();
    }
    EXPECT_EQ(form->Memo_out->toPlainText(), "answer");
    EXPECT_EQ(form->Edit_url->text(), path);
    EXPECT_EQ(Body(), chosen);
}

TEST_F(PictureInput, WhatIsNoPictureIsLeftAlone) {
    const QString picture = Q(dir.Write("a.png", pv::PngBytes(SmallPicture())));
    Choose(picture);
    const std::string before = Body();

    // Refused at the drag: another kind of file, plain text. (Several pictures go to the
    // batch window.)
    const QString notes = Q(dir.Write("notes.txt", "foo"));
    auto text = std::make_unique<QMimeData>();
    text->setText(picture);
    EXPECT_FALSE(Drop(form.get(), Files({notes})));
    EXPECT_FALSE(Drop(form.get(), Files({notes, notes})));
    EXPECT_FALSE(Drop(form.get(), std::move(text)));

    // Pasted: text that names no picture file that is there.
    for (const QString& clip : {QString("hello"), Q(dir / "gone.png"), notes}) {
        QGuiApplication::clipboard()->setText(clip);
        PasteInto(form->Button2);
    }
    QGuiApplication::clipboard()->clear();
    PasteInto(form->Button2);

    EXPECT_EQ(Body(), before);
    EXPECT_EQ(form->Edit_image->text(), picture);
    EXPECT_TRUE(messages.Briefs().empty());
}

TEST_F(PictureInput, DroppedFileOverTheLimitThatIsNoPictureGetsTheChoosersMessage) {
    // Text under a picture's name: too large, and nothing to shrink.
    const QString path = Q(dir.Write("big.jpg", std::string(3200 * 1024, 'a')));
    Choose(path);
    const std::vector<std::string> chosen = messages.Briefs();
    EXPECT_EQ(chosen, std::vector<std::string>{pvtest::kOverLimitMessage});

    messages.Clear();
    ASSERT_TRUE(Drop(form.get(), Files({path})));
    EXPECT_EQ(messages.Briefs(), chosen);
    EXPECT_EQ(form->Fstr_TYWZ, "");
    EXPECT_EQ(form->Edit_image->text(), "");
}

TEST_F(PictureInput, PictureOverTheLimitIsShrunkOnYes) {
    // 6 MB, wider than the longest side allowed, and over the limit in any lossless form.
    const QImage noise = NoisePicture(4600, 460);
    const QString path = Q(dir / "noise.bmp");
    ASSERT_TRUE(noise.save(path, "BMP"));

    struct Case {
        TInfReturn answer;
        bool kept;
    };
    for (const Case c : {Case{TInfReturn::NO, false}, Case{TInfReturn::YES, true}}) {
        Choose(Q(dir.Write("a.png", pv::PngBytes(SmallPicture()))));
        messages.Clear();
        messages.questionAnswer = c.answer;
        Choose(path);
        EXPECT_EQ(messages.Briefs(),
                  (std::vector<std::string>{pvtest::kOverLimitMessage, kQuestion}));
        ASSERT_EQ(messages.messages.size(), 2u);
        EXPECT_EQ(messages.messages[1].title, "提示");
        EXPECT_EQ(messages.messages[1].button, TBtnMsgBox::YESNO);
        if (!c.kept) {
            EXPECT_EQ(form->Fstr_TYWZ, "");
            EXPECT_EQ(form->Edit_image->text(), "");
            continue;
        }
        EXPECT_LE(form->Fstr_TYWZ.size(), pv::kImageParameterLimit);
        const QImage sent = DecodeParameter(form->Fstr_TYWZ);
        ASSERT_FALSE(sent.isNull());
        EXPECT_LE(std::max(sent.width(), sent.height()), pv::kLongestSide);
        EXPECT_GE(std::min(sent.width(), sent.height()), pv::kShortestSide);
        const double ratio = static_cast<double>(sent.width()) / sent.height();
        EXPECT_NEAR(ratio / (4600.0 / 460.0), 1.0, 0.01);
        EXPECT_EQ(form->Edit_image->text(),
                  path + QString(" (已缩小 %1×%2)").arg(sent.width()).arg(sent.height()));
        // Cut off in the narrow box, it is shown whole in the tooltip.
        EXPECT_EQ(form->Edit_image->toolTip(), form->Edit_image->text());
    }
}

}  // namespace

namespace {

// Small limits, so that quality and then size must give way.
TEST(ShrinkToFit, FitsTheLimitWithinTheSideRules) {
    struct Case {
        int width, height;
        std::size_t limit;
    };
    for (const Case c : {Case{1000, 400, 100'000}, Case{5000, 100, 60'000}}) {
        const QImage noise = NoisePicture(c.width, c.height);
        int attempts = 0;
        const auto shrunk = pv::ShrinkToFit(noise, c.limit, [&] { return ++attempts > 50; });
        ASSERT_TRUE(shrunk) << c.width;
        EXPECT_LE(shrunk->parameter.size(), c.limit);
        EXPECT_EQ(shrunk->quality, 70);
        EXPECT_EQ(DecodeParameter(shrunk->parameter).size(), shrunk->size);
        EXPECT_LE(std::max(shrunk->size.width(), shrunk->size.height()), pv::kLongestSide);
        EXPECT_GE(std::min(shrunk->size.width(), shrunk->size.height()), pv::kShortestSide);
        const double ratio = static_cast<double>(shrunk->size.width()) / shrunk->size.height();
        EXPECT_NEAR(ratio / (static_cast<double>(c.width) / c.height), 1.0, 0.01) << c.width;
    }

    // Not even the smallest size fits, or the user stops it: no picture, and an end.
    const QImage noise = NoisePicture(300, 300);
    EXPECT_FALSE(pv::ShrinkToFit(noise, 100, [] { return false; }));
    EXPECT_FALSE(pv::ShrinkToFit(noise, 10'000, [] { return true; }));
}

TEST(ReadPicture, AppliesTheCamerasOrientation) {
    // A JPEG of 40 × 20 whose EXIF says "turn a quarter clockwise" (orientation 6).
    const std::string plain = pv::JpegBytes(SmallPicture().copy(0, 0, 40, 20), 90);
    const char exif[] =
        "\xFF\xE1\x00\x22"
        "Exif\0\0"
        "MM\x00\x2A\x00\x00\x00\x08"
        "\x00\x01"
        "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
        "\x00\x00\x00\x00";
    const std::string turned =
        plain.substr(0, 2) + std::string(exif, sizeof exif - 1) + plain.substr(2);
    const pvtest::TempDir dir;
    const QImage picture = pv::ReadPicture(dir.Write("turned.jpg", turned));
    EXPECT_EQ(picture.size(), QSize(20, 40));
    EXPECT_THROW(pv::ReadPicture(dir.Write("text.jpg", "no picture")), pv::PictureError);
}

// A 48-megapixel photo needs more than Qt's 128 MiB to decode: here the limit is lowered to
// 16 MiB and the pictures are smaller, for the same case at a test's size.
TEST(ReadPicture, LargePicturesAreDecodedWithinACap) {
    const int qtLimit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(16);
    const pvtest::TempDir dir;

    // A JPEG is decoded at the largest size the service takes, cheaply and within the limit.
    QImage wide(6000, 1000, QImage::Format_RGB32);
    wide.fill(Qt::darkCyan);
    const auto jpeg = dir.Write("wide.jpg", pv::JpegBytes(wide, 90));
    EXPECT_TRUE(pv::CanReadPicture(jpeg));
    EXPECT_EQ(pv::ReadPicture(jpeg).size(),
              QSize(6000, 1000).scaled(4096, 4096, Qt::KeepAspectRatio));
    EXPECT_EQ(QImageReader::allocationLimit(), 16);

    // A format that cannot decode smaller (BMP) is decoded whole, the limit raised for it.
    QImage tall(1000, 5000, QImage::Format_RGB32);
    tall.fill(Qt::darkCyan);
    const auto bmpFile = dir / "tall.bmp";
    ASSERT_TRUE(tall.save(QString::fromStdString(bmpFile.string()), "BMP"));
    EXPECT_TRUE(pv::CanReadPicture(bmpFile));
    EXPECT_EQ(pv::ReadPicture(bmpFile).size(), QSize(1000, 5000));
    EXPECT_GE(QImageReader::allocationLimit(), 20);
    QImageReader::setAllocationLimit(qtLimit);

    // Beyond the cap: not offered for shrinking, and refused with a reason.
    std::string bmp = "BM";
    auto put32 = [&bmp](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bmp += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    put32(54 + 3);
    put32(0);
    put32(54);
    put32(40);
    put32(100000);                              // width
    put32(100000);                              // height
    bmp += std::string("\x01\x00\x18\x00", 4);  // one plane, 24 bits
    for (int i = 0; i < 6; ++i) {
        put32(0);
    }
    bmp += std::string(3, '\0');
    const auto huge = dir.Write("huge.bmp", bmp);
    EXPECT_FALSE(pv::CanReadPicture(huge));
    EXPECT_THROW(pv::ReadPicture(huge), pv::PictureError);
}

}  // namespace
