// The whole product: the window (offscreen) against the stand-in, as a user of ./run works
// it: a token with the demo keys, the demo picture chosen, "开始识别", the words shown.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <QTest>
#include <algorithm>

#include "app/FileDialogSeam.h"
#include "app/picture/ResultPictureWindow.h"
#include "standin/StandinHarness.h"
#include "standin/pictures/DemoPicture.h"
#include "support/GuiTestMain.h"
#include "support/MessageRecorder.h"

namespace standintest {
namespace {

TEST(StandinEndToEnd, WindowRecognisesTheDemoPictureThroughTheStandin) {
    Harness standin;
    pvtest::TempDir programDir;
    const std::string host = "127.0.0.1:" + std::to_string(standin.Port());
    programDir.Write("config.cfg", "[service]\r\ntoken_host=" + host + "\r\nocr_host=" + host +
                                       "\r\nca_file=" + TestCerts().ca.string() + "\r\n");
    const auto picture = programDir.Write("demo-picture.png", DemoPng());

    pvtest::MessageRecorder messages;
    const auto form = pvtest::MakeForm(programDir.path());
    // The secret holds "+", "&" and "=", which must reach the service as typed.
    form->Edit_Api_Key->setText(QString::fromStdString(kApiKey));
    form->Edit_Secret_Key->setText(QString::fromStdString(kSecretKey));
    // Button5 fetches the token with the two keys. The check on the prefix comes before the
    // picture steps, so a failure here is told apart from one in the recognition.
    form->Button5->click();
    EXPECT_TRUE(form->Edit_tok->text().startsWith("24.")) << form->Edit_tok->text().toStdString();

    // Answers the file dialog in place of a user. The lambda refers to the local path, so it is
    // taken out again right after the click and cannot be called once the path is gone.
    pv::SetOpenFileAnswer([&](const QString&) { return QString::fromStdString(picture.string()); });
    form->Button3->click();
    pv::SetOpenFileAnswer({});
    EXPECT_EQ(form->Edit_image->text().toStdString(), picture.string());

    // No entry is selected in this test, so it relies on the form opening with this one. Another
    // default would make the checks on the words meaningless, hence the ASSERT.
    ASSERT_EQ(form->ComboBox_RequestType->currentText(), "通用文字识别");
    form->Button2->click();
    const QString shown = form->Memo_out->toPlainText();
    // Looks for single lines of the formatted answer, which has no space after the colon, and
    // leaves the other fields open.
    EXPECT_TRUE(shown.contains("\"words\":\"欢迎使用文字识别\"")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("\"words\":\"Hello Pellavine OCR\"")) << shown.toStdString();
    EXPECT_TRUE(messages.Briefs().empty()) << ::testing::PrintToString(messages.Briefs());
}

// The ink of each line of the demo picture: the bounds of its dark pixels, the lines told
// apart by the blank rows between them.
std::vector<pv::BoxRect> InkOfLines(const QImage& picture) {
    std::vector<pv::BoxRect> lines;
    bool inLine = false;
    for (int y = 0; y < picture.height(); ++y) {
        // Both start outside the picture, so a row without dark pixels keeps right at -1, and that
        // marks it as blank below.
        int left = picture.width();
        int right = -1;
        for (int x = 0; x < picture.width(); ++x) {
            if (qGray(picture.pixel(x, y)) < 128) {
                left = std::min(left, x);
                right = x;
            }
        }
        if (right < 0) {
            inLine = false;
            continue;
        }
        // The first inked row after a blank one opens a new line, so a single blank row is enough
        // to split. Each line's glyphs together must therefore leave no empty row within it.
        if (!inLine) {
            // Right and bottom lie one past the last dark pixel. Ink in columns 10 to 19 and rows
            // 5 to 8 ends up as left 10, top 5, right 20, bottom 9.
            lines.push_back({static_cast<double>(left), static_cast<double>(y),
                             static_cast<double>(right + 1), static_cast<double>(y + 1)});
            inLine = true;
        }
        pv::BoxRect& line = lines.back();
        line.left = std::min(line.left, static_cast<double>(left));
        line.right = std::max(line.right, static_cast<double>(right + 1));
        line.bottom = y + 1;
    }
    return lines;
}

TEST(StandinEndToEnd, PictureWindowShowsOneBoxPerLineAndCopiesADraggedLine) {
    Harness standin;
    pvtest::TempDir programDir;
    const std::string host = "127.0.0.1:" + std::to_string(standin.Port());
    programDir.Write("config.cfg", "[service]\r\ntoken_host=" + host + "\r\nocr_host=" + host +
                                       "\r\nca_file=" + TestCerts().ca.string() + "\r\n");
    const auto picture = programDir.Write("demo-picture.png", DemoPng());

    pvtest::MessageRecorder messages;
    const auto form = pvtest::MakeForm(programDir.path());
    form->Edit_Api_Key->setText(QString::fromStdString(kApiKey));
    form->Edit_Secret_Key->setText(QString::fromStdString(kSecretKey));
    pv::SetOpenFileAnswer([&](const QString&) { return QString::fromStdString(picture.string()); });
    form->Button3->click();
    pv::SetOpenFileAnswer({});
    // The text must match the entry exactly, full-width brackets included, because findText gives
    // -1 otherwise and the box would then have no selection.
    form->ComboBox_RequestType->setCurrentIndex(
        form->ComboBox_RequestType->findText("通用文字识别（含位置信息版）"));
    form->ComboBox_RequestTypeSelect(form->ComboBox_RequestType);
    form->Button2->click();
    // Stops here if anything was reported, since the picture window opened next needs the result
    // of this run.
    ASSERT_TRUE(messages.Briefs().empty()) << ::testing::PrintToString(messages.Briefs());

    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_I, Qt::ControlModifier);
    auto* window = form->findChild<pv::ResultPictureWindow*>();
    ASSERT_NE(window, nullptr);
    // The new window must be active too before it is sent Ctrl+C at the end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }));

    // One box per line, each around the ink of its line.
    const std::vector<pv::BoxRect> ink =
        InkOfLines(QImage::fromData(QByteArray::fromStdString(DemoPng())));
    // Both sizes are checked before the loop, which uses one index for the boxes, the ink and the
    // expected words. This also requires the boxes to come in the order of the lines from top to
    // bottom.
    ASSERT_EQ(ink.size(), standin::kDemoLines.size());
    const auto& boxes = window->Boxes().boxes;
    ASSERT_EQ(boxes.size(), standin::kDemoLines.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const pv::BoxRect& b = boxes[i].bounds;
        const pv::BoxRect& in = ink[i];
        EXPECT_EQ(boxes[i].words, standin::kDemoLines[i]);
        // Around the ink, with no more than a little room (Tesseract gives some above and below
        // Chinese lines).
        EXPECT_TRUE(b.left <= in.left + 2 && b.top <= in.top + 2 && b.right >= in.right - 2 &&
                    b.bottom >= in.bottom - 2)
            << "line " << i;
        // The outer limit, 12 pixels on each side. With ink starting at 20, the left edge of the
        // box may lie from 8 to 22, the upper end coming from the check before.
        EXPECT_TRUE(b.left >= in.left - 12 && b.top >= in.top - 12 && b.right <= in.right + 12 &&
                    b.bottom <= in.bottom + 12)
            << "line " << i;
    }

    // A drag over the second line, inside its height, then Ctrl+C: that line alone.
    QWidget* canvas = window->Canvas();
    const pv::BoxRect& second = boxes[1].bounds;
    const double middle = (second.top + second.bottom) / 2;
    // The drag runs from 5 inside the left edge to 5 inside the right one, and from 4 above the
    // middle to 4 below it. It thus stays within this line's box and touches no other. CanvasPoint
    // turns picture coordinates into canvas ones.
    QTest::mousePress(canvas, Qt::LeftButton, {},
                      window->CanvasPoint({second.left + 5, middle - 4}));
    QTest::mouseMove(canvas, window->CanvasPoint({second.right - 5, middle}));
    QTest::mouseRelease(canvas, Qt::LeftButton, {},
                        window->CanvasPoint({second.right - 5, middle + 4}));
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
    // The whole text is compared, so a word of the first line or a trailing line break would fail
    // the test.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), standin::kDemoLines[1]);
}

}  // namespace
}  // namespace standintest
