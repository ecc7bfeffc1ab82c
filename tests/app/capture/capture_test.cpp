// Reading a region of the screen: the selection's arithmetic, the overlay driven by mouse
// and keys, and the window's part (offscreen, with a given picture of the desktop).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/CallWaiter.h"
#include "app/capture/CaptureGeometry.h"
#include "app/capture/CaptureOverlay.h"
#include "app/capture/ScreenCapture.h"
#include "app/capture/SingleInstance.h"
#include "image/ImageParameter.h"
#include "image/PictureEncoding.h"
#include "support/GuiTestMain.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"

namespace {

TEST(CaptureGeometry, SelectionFromADragInAnyDirectionClampedToTheScreen) {
    const QRect screen(0, 0, 200, 100);
    struct Case {
        QPoint press, release;
        QRect expected;
    };
    const Case cases[] = {
        {{10, 20}, {60, 70}, {10, 20, 50, 50}},     // down and right
        {{60, 70}, {10, 20}, {10, 20, 50, 50}},     // up and left
        {{60, 20}, {10, 70}, {10, 20, 50, 50}},     // down and left
        {{10, 70}, {60, 20}, {10, 20, 50, 50}},     // up and right
        {{30, 30}, {30, 30}, {30, 30, 0, 0}},       // a click
        {{150, 50}, {500, -40}, {150, 0, 50, 50}},  // past the edges: up to them, inclusive
        {{-5, -5}, {250, 150}, {0, 0, 200, 100}},   // the whole screen
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pv::SelectionFromDrag(c.press, c.release, screen), c.expected)
            << c.press.x() << "," << c.press.y() << " → " << c.release.x() << "," << c.release.y();
    }
    // A screen whose origin is not 0,0 (the overlay's coordinates need not start there).
    EXPECT_EQ(pv::SelectionFromDrag({90, 90}, {-100, 300}, QRect(50, 60, 100, 100)),
              QRect(50, 90, 40, 70));
}

TEST(CaptureGeometry, LogicalSelectionToPicturePixels) {
    struct Case {
        QRect logical;
        QSize logicalSize, pictureSize;
        QRect expected;
    };
    const Case cases[] = {
        {{10, 20, 50, 30}, {200, 100}, {200, 100}, {10, 20, 50, 30}},     // ratio 1
        {{10, 20, 50, 30}, {200, 100}, {400, 200}, {20, 40, 100, 60}},    // ratio 2
        {{0, 0, 200, 100}, {200, 100}, {400, 200}, {0, 0, 400, 200}},     // all of it at 2
        {{1, 1, 3, 3}, {200, 100}, {300, 150}, {1, 1, 5, 5}},             // 1.5: partly covered
        {{190, 90, 50, 50}, {200, 100}, {400, 200}, {380, 180, 20, 20}},  // clipped
        {{10, 10, 0, 5}, {200, 100}, {400, 200}, {}},                     // nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pv::ToPicturePixels(c.logical, c.logicalSize, c.pictureSize), c.expected)
            << c.pictureSize.width();
    }
    EXPECT_TRUE(pv::LargeEnough({15, 15}));
    EXPECT_FALSE(pv::LargeEnough({14, 300}));
    EXPECT_FALSE(pv::LargeEnough({300, 14}));
    EXPECT_EQ(pv::SizeText({1920, 1080}), "1920×1080");
}

TEST(CaptureGeometry, ThePortalOnWaylandAndOnXWayland) {
    EXPECT_TRUE(pv::ReadsScreenThroughPortal("wayland", nullptr));
    EXPECT_TRUE(pv::ReadsScreenThroughPortal("xcb", "wayland-0"));
    EXPECT_FALSE(pv::ReadsScreenThroughPortal("xcb", ""));
    EXPECT_FALSE(pv::ReadsScreenThroughPortal("xcb", nullptr));
}

// A picture whose every pixel differs from its neighbours, so a region shows where it came
// from.
QImage Desktop(QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            picture.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256) * 16 + (y / 256)));
        }
    }
    return picture;
}

struct Overlay {
    explicit Overlay(QSize picture, QRect desktop = QRect(0, 0, 200, 120))
        : picture(Desktop(picture)), widget(this->picture, desktop) {
        widget.show();
        QCoreApplication::processEvents();
    }
    void Drag(QPoint from, QPoint to) {
        QTest::mousePress(&widget, Qt::LeftButton, {}, from);
        QTest::mouseMove(&widget, (from + to) / 2);
        QTest::mouseMove(&widget, to);
        QTest::mouseRelease(&widget, Qt::LeftButton, {}, to);
    }
    QImage picture;
    pv::CaptureOverlay widget;
    QSignalSpy taken{&widget, &pv::CaptureOverlay::Taken};
    QSignalSpy cancelled{&widget, &pv::CaptureOverlay::Cancelled};
};

TEST(CaptureOverlay, ADragTakesTheRegionAtDevicePixels) {
    for (const int ratio : {1, 2}) {
        Overlay o(QSize(200, 120) * ratio);
        o.Drag({150, 100}, {50, 20});  // up and to the left
        ASSERT_EQ(o.taken.size(), 1) << ratio;
        const auto region = o.taken.at(0).at(0).value<QImage>();
        EXPECT_EQ(region, o.picture.copy(50 * ratio, 20 * ratio, 100 * ratio, 80 * ratio)) << ratio;
        EXPECT_EQ(o.cancelled.size(), 0);
        // Taken once: later input does nothing.
        o.Drag({10, 10}, {100, 100});
        EXPECT_EQ(o.taken.size(), 1);
    }
}

TEST(CaptureOverlay, TheSelectionIsShownUndimmed) {
    Overlay o(QSize(400, 240));
    QTest::mousePress(&o.widget, Qt::LeftButton, {}, {40, 50});
    QTest::mouseMove(&o.widget, {140, 110});
    EXPECT_EQ(o.widget.Selection(), QRect(40, 50, 100, 60));
    const QImage shown = o.widget.grab().toImage().scaled(o.widget.size());
    // Inside: the picture as it is (scaled to the overlay); outside: darker.
    const QRgb inside = shown.pixel(100, 90);
    const QRgb source = o.picture.pixel(200, 180);
    EXPECT_NEAR(qRed(inside), qRed(source), 2);
    EXPECT_NEAR(qGreen(inside), qGreen(source), 2);
    const QRgb outside = shown.pixel(180, 200);
    EXPECT_LT(qRed(outside), qRed(o.picture.pixel(360, 200)) - 40);
    EXPECT_EQ(o.taken.size(), 0);
}

TEST(CaptureOverlay, EscRightClickEnterAndTooSmall) {
    {
        Overlay o(QSize(200, 120));
        QTest::keyClick(&o.widget, Qt::Key_Escape);
        EXPECT_EQ(o.cancelled.size(), 1);
        EXPECT_EQ(o.taken.size(), 0);
    }
    {
        Overlay o(QSize(200, 120));
        QTest::mousePress(&o.widget, Qt::LeftButton, {}, {10, 10});
        QTest::mouseMove(&o.widget, {80, 80});
        QTest::mouseClick(&o.widget, Qt::RightButton, {}, {80, 80});
        EXPECT_EQ(o.cancelled.size(), 1);
        QTest::mouseRelease(&o.widget, Qt::LeftButton, {}, {80, 80});
        EXPECT_EQ(o.taken.size(), 0);
    }
    {
        // The offscreen screen holds the whole overlay: Enter takes all of it.
        Overlay o(QSize(400, 240));
        QTest::keyClick(&o.widget, Qt::Key_Return);
        ASSERT_EQ(o.taken.size(), 1);
        EXPECT_EQ(o.taken.at(0).at(0).value<QImage>(), o.picture);
    }
    {
        Overlay o(QSize(200, 120));
        o.Drag({10, 10}, {24, 100});  // 14 wide
        o.Drag({10, 10}, {100, 24});  // 14 high
        EXPECT_EQ(o.taken.size(), 0);
        EXPECT_EQ(o.cancelled.size(), 0);
        EXPECT_TRUE(o.widget.Selection().isEmpty());
        o.Drag({10, 10}, {25, 25});  // 15×15 will do
        ASSERT_EQ(o.taken.size(), 1);
        EXPECT_EQ(o.taken.at(0).at(0).value<QImage>().size(), QSize(15, 15));
    }
}

// The window with a desktop picture given in place of the screen's.
struct CaptureFixture {
    explicit CaptureFixture(const std::string& config = "[capture]\r\nrun=0\r\n") {
        dir.Write("config.cfg", config);
        form = pvtest::MakeForm(dir.path());
        form->Capture().source.portal = false;
        form->Capture().source.settle = std::chrono::milliseconds(0);
        form->Capture().source.grab = [this]() -> pv::GrabResult {
            ++grabs;
            if (!failure.isEmpty()) {
                return failure;
            }
            return pv::DesktopPicture{picture, QRect(QPoint(0, 0), picture.size())};
        };
    }
    pv::CaptureOverlay* WaitForOverlay() {
        (void)QTest::qWaitFor([&] { return form->Capture().Overlay() != nullptr; }, 5000);
        return form->Capture().Overlay();
    }
    void WaitForEnd() {
        (void)QTest::qWaitFor([&] { return !form->Capture().Running(); }, 5000);
    }
    pvtest::TempDir dir;
    pvtest::MessageRecorder messages;
    // The offscreen screen's size: the overlay covers it all.
    QImage picture = Desktop(QGuiApplication::primaryScreen()->geometry().size());
    QString failure;
    int grabs = 0;
    std::unique_ptr<TForm1> form;
};

TEST(CaptureWindow, TheRegionBecomesThePictureAsAPastedOne) {
    CaptureFixture t;
    t.form->Button_capture->click();
    EXPECT_FALSE(t.form->isVisible());  // out of the way of the grab
    pv::CaptureOverlay* overlay = t.WaitForOverlay();
    ASSERT_NE(overlay, nullptr);
    QTest::mousePress(overlay, Qt::LeftButton, {}, {20, 30});
    QTest::mouseMove(overlay, {120, 90});
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, {120, 90});
    t.WaitForEnd();

    EXPECT_TRUE(t.form->isVisible());
    EXPECT_EQ(t.form->Capture().Overlay(), nullptr);
    EXPECT_EQ(t.form->Edit_image->text(), "屏幕截图 100×60");
    const std::string png = pv::PngBytes(t.picture.copy(20, 30, 100, 60));
    EXPECT_EQ(t.form->Fstr_TYWZ,
              pv::ImageParameterOf(std::as_bytes(std::span(png)), pv::kImageParameterLimit));
    // run=0: no call was made, so no token was asked for.
    EXPECT_TRUE(t.messages.Briefs().empty()) << ::testing::PrintToString(t.messages.Briefs());
}

TEST(CaptureWindow, CancelAndFailureKeepThePictureChosenBefore) {
    CaptureFixture t;
    t.form->Fstr_TYWZ = "before";
    t.form->Edit_image->setText("/pictures/before.png");

    t.form->InstanceRequested(pv::InstanceRequest::Capture);
    pv::CaptureOverlay* overlay = t.WaitForOverlay();
    ASSERT_NE(overlay, nullptr);
    // A second request while the overlay is up changes nothing.
    t.form->InstanceRequested(pv::InstanceRequest::Capture);
    t.form->InstanceRequested(pv::InstanceRequest::Raise);
    QCoreApplication::processEvents();
    EXPECT_EQ(t.form->Capture().Overlay(), overlay);
    EXPECT_FALSE(t.form->isVisible());
    EXPECT_EQ(t.grabs, 1);
    QTest::keyClick(overlay, Qt::Key_Escape);
    t.WaitForEnd();
    EXPECT_TRUE(t.form->isVisible());

    // Ctrl+Alt+A in the window starts one too; this time the grab fails.
    t.failure = "没有可用的屏幕";
    ASSERT_TRUE(QTest::qWaitForWindowActive(t.form.get()));
    QTest::keyClick(t.form.get(), Qt::Key_A, Qt::ControlModifier | Qt::AltModifier);
    t.WaitForEnd();
    EXPECT_EQ(t.grabs, 2);
    EXPECT_TRUE(t.form->isVisible());
    EXPECT_EQ(t.messages.Briefs(), std::vector<std::string>{"plain:无法截取屏幕：没有可用的屏幕"});
    EXPECT_EQ(t.form->Fstr_TYWZ, "before");
    EXPECT_EQ(t.form->Edit_image->text(), "/pictures/before.png");
}

TEST(CaptureWindow, NoCaptureWhileACallRuns) {
    CaptureFixture t;
    bool startedDuringCall = true;
    QTimer::singleShot(50, t.form.get(), [&] {
        t.form->InstanceRequested(pv::InstanceRequest::Capture);
        startedDuringCall = t.form->Capture().Running();
    });
    pv::WaitForCall(t.form.get(), "x", [](https::Cancellation&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    EXPECT_FALSE(startedDuringCall);
    EXPECT_EQ(t.grabs, 0);
    EXPECT_TRUE(t.form->isVisible());
}

// A capture asked for while a message is open (a key, `pellavine --capture`): the overlay
// takes the mouse all the same, and the run that follows waits until the message is answered.
TEST(CaptureWindow, AMessageOpenMeanwhile) {
    CaptureFixture t("[capture]\r\nrun=1\r\n");  // no token and no keys: the run says so
    QDialog message(t.form.get());
    message.setWindowTitle("提示");
    bool taken = false;
    std::vector<std::string> briefsWhileOpen;
    QTimer::singleShot(0, &message, [&] {
        t.form->InstanceRequested(pv::InstanceRequest::Capture);
        if (pv::CaptureOverlay* overlay = t.WaitForOverlay()) {
            // Through the window system, which drops input to a window a modal one blocks.
            QWindow* window = overlay->windowHandle();
            QTest::mousePress(window, Qt::LeftButton, {}, {20, 30});
            QTest::mouseMove(window, {70, 60});
            QTest::mouseMove(window, {120, 90});
            QTest::mouseRelease(window, Qt::LeftButton, {}, {120, 90});
            t.WaitForEnd();
            if (t.form->Capture().Overlay() != nullptr) {
                QTest::keyClick(t.form->Capture().Overlay(), Qt::Key_Escape);
                t.WaitForEnd();
            }
        }
        taken = t.form->Edit_image->text() == "屏幕截图 100×60";
        QTest::qWait(50);
        briefsWhileOpen = t.messages.Briefs();
        message.accept();
    });
    message.exec();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(briefsWhileOpen.empty()) << ::testing::PrintToString(briefsWhileOpen);
    // Answered, the message lets the run go on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !t.messages.messages.empty(); }, 5000));
    EXPECT_EQ(t.messages.Briefs(),
              (std::vector<std::string>{"msgbox:    Api Key(应用公钥)为空！",
                                        "msgbox:    tok(Access Token)获取失败！"}));
}

// The main window's own windows step aside with it and come back after.
TEST(CaptureWindow, TheBatchAndPictureWindowsStepAsideToo) {
    CaptureFixture t;
    QWidget other(t.form.get(), Qt::Window);
    other.show();
    t.form->Button_capture->click();
    pv::CaptureOverlay* overlay = t.WaitForOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(other.isVisible());
    QTest::keyClick(overlay, Qt::Key_Escape);
    t.WaitForEnd();
    EXPECT_TRUE(other.isVisible());
    EXPECT_TRUE(t.form->isVisible());
}

}  // namespace
