// The window while a call is under way: it stays painted, discards input, offers a cancel,
// and a call that never ends is cut at the overall limit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qpa/qwindowsysteminterface.h>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/CallWaiter.h"
#include "app/main/Unit1.h"
#include "support/GuiTestMain.h"
#include "support/HttpsFixture.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"
#include "support/Timing.h"
#include "token/TokenCache.h"

namespace {

using pvtest::Scaled;
using pvtest::StallingServer;
using testing::ElementsAre;
using testing::StartsWith;
using namespace std::chrono_literals;

// A program folder pointed at one server, a token in place and a picture URL typed, so that
// "开始识别" goes straight to the recognition call.
struct Program {
    pvtest::TempDir dir;
    std::unique_ptr<TForm1> form;
    pvtest::MessageRecorder recorder;

    explicit Program(const std::string& hostPort) {
        pvtest::WriteTestCa(dir.path());
        dir.Write("config.cfg", pvtest::ServiceConfig(hostPort, "test-ca.pem"));
        form = pvtest::MakeForm(dir.path());
        form->activateWindow();
        QApplication::setActiveWindow(form.get());
        form->Edit_tok->setText("24.token");
        form->Edit_url->setText("https://example.org/a.png");
        form->Edit_Api_Key->setText("key");
        form->Edit_Secret_Key->setText("secret");
        form->Memo_out->setPlainText("earlier answer");
    }

    QDialog* WaitWindow() const { return form->findChild<QDialog*>("TWaitDialog"); }
};

// Runs step after `ms` on the main thread, that is inside the handler's wait.
void After(int ms, std::function<void()> step) {
    QTimer::singleShot(ms, std::move(step));
}

// Runs step on the main thread once the wait window shows. It opens a fixed time after the
// call starts, and a slow build starts the call later than a timer set before the click
// expects. Should it never show, the test fails and the window's × ends the call.
void WhenWaitWindowShows(const Program& p, std::function<void()> step) {
    auto* poll = new QTimer(p.form.get());
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    QObject::connect(poll, &QTimer::timeout, [&p, poll, waited, step = std::move(step)] {
        const QDialog* wait = p.WaitWindow();
        if (wait != nullptr && wait->isVisible()) {
            poll->stop();
            step();
        } else if (waited->hasExpired(Scaled(5000ms).count())) {
            poll->stop();
            ADD_FAILURE() << "the wait window did not show";
            QCloseEvent close;
            QCoreApplication::sendEvent(p.form->windowHandle(), &close);
        }
    });
    poll->start(10);
}

TEST(CallInProgress, WindowRepaintsAndDiscardsInput) {
    StallingServer server(StallingServer::Mode::Hold);
    Program p(server.HostPort());
    TForm1& f = *p.form;

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);

    int tabAtInput = -1;
    After(300, [&] {
        EXPECT_TRUE(server.WaitForRequest(Scaled(5000ms)));  // the call is under way
        tabAtInput = f.PageControl1->currentIndex();
        QTest::keyClicks(f.Edit_Api_Key, "XYZ");
        QTest::mouseClick(f.Button2, Qt::LeftButton);
        QTest::mouseClick(f.Button5, Qt::LeftButton);
        f.Button2->click();  // even a press that bypasses input starts no second call
        QTabBar* tabs = f.PageControl1->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    });
    int ticksAtCancel = 0;
    After(900, [&] {
        WhenWaitWindowShows(p, [&] {
            ticksAtCancel = ticks;
            p.WaitWindow()->findChild<QPushButton*>("Button_cancel")->click();
        });
    });
    f.Button2->click();

    // The main thread's timer kept firing: a blocked thread gives none; a fifth of the 45
    // ticks due is left for a sanitizer build on a busy machine.
    EXPECT_GE(ticksAtCancel, 10);
    EXPECT_EQ(f.Edit_Api_Key->text(), "key");
    EXPECT_EQ(f.PageControl1->currentIndex(), tabAtInput);
    EXPECT_EQ(server.RequestsRead(), 1);
    QTest::qWait(100);  // nothing was queued to happen later either
    EXPECT_EQ(f.Edit_Api_Key->text(), "key");
    EXPECT_EQ(f.PageControl1->currentIndex(), tabAtInput);
    EXPECT_EQ(server.RequestsRead(), 1);
    EXPECT_TRUE(p.recorder.messages.empty());
    EXPECT_FALSE(pv::CallUnderWay());
}

TEST(CallInProgress, CancelEndsTheHandlerQuietly) {
    struct Case {
        const char* name;
        bool inRun;      // "开始识别", else "获取Access Token"
        bool tokenCall;  // the call cancelled is the token's, else the recognition's
        bool byEscape;   // else the button
        QString waiting;
    };
    const Case cases[] = {
        {"token by button", false, true, false, "正在获取Access Token…"},
        {"recognition by Esc", true, false, true, "正在识别…"},
        {"token first in a run, by Esc", true, true, true, "正在获取Access Token…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StallingServer server(StallingServer::Mode::Hold);
        Program p(server.HostPort());
        TForm1& f = *p.form;
        if (c.tokenCall) {
            f.Edit_tok->clear();
        }

        QString title;
        QString text;
        QElapsedTimer sinceCancel;
        WhenWaitWindowShows(p, [&] {
            // The request is read: a cancel during the handshake would leave nothing to close.
            EXPECT_TRUE(server.WaitForRequest(Scaled(5000ms)));
            QDialog* wait = p.WaitWindow();
            title = wait->windowTitle();
            text = wait->findChild<QLabel*>("Label_wait")->text();
            sinceCancel.start();
            if (c.byEscape) {
                QTest::keyClick(wait, Qt::Key_Escape);
            } else {
                QTest::mouseClick(wait->findChild<QPushButton*>("Button_cancel"), Qt::LeftButton);
            }
        });
        (c.inRun ? f.Button2 : f.Button5)->click();

        // Promptly, not when the held call would time out; a loaded machine under a sanitizer
        // takes over a second from the click to the handler's return.
        EXPECT_LT(sinceCancel.elapsed(), Scaled(1000ms).count());
        EXPECT_EQ(title, "请稍候");
        EXPECT_EQ(text, c.waiting);
        EXPECT_TRUE(server.WaitForClientClose(Scaled(2000ms)));
        EXPECT_TRUE(p.recorder.messages.empty());
        EXPECT_EQ(f.Edit_tok->text(), c.tokenCall ? "" : "24.token");
        EXPECT_FALSE(std::filesystem::exists(token::TokenIniPath(p.dir.path())));
        // A run cancelled while fetching its token ends before it empties the output box.
        EXPECT_EQ(f.Memo_out->toPlainText(), c.tokenCall ? "earlier answer" : "");
        EXPECT_EQ(p.WaitWindow(), nullptr);  // closed with the call
    }
}

// The window's × during a call cancels it like "取消" and then closes the window: before the
// wait window shows and while it shows, with no second request and no message. The wait
// window blocks nothing, so the window system's close request gets through.
TEST(CallInProgress, ClosingTheWindowCancelsTheCallAndCloses) {
    for (const bool waitWindowShown : {false, true}) {
        SCOPED_TRACE(waitWindowShown ? "while the wait window shows" : "before it shows");
        StallingServer server(StallingServer::Mode::Hold);
        Program p(server.HostPort());
        TForm1& f = *p.form;
        QElapsedTimer sinceClose;
        bool shownAtClose = false;
        const auto closeNow = [&] {
            EXPECT_TRUE(server.WaitForRequest(Scaled(5000ms)));  // the call is under way
            shownAtClose = p.WaitWindow() != nullptr && p.WaitWindow()->isVisible();
            sinceClose.start();
            // The title bar's × as the window system reports it (WM_DELETE_WINDOW on X11):
            // Qt drops it for a window that a modal window blocks.
            QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
                f.windowHandle());
            // Should it have been dropped, the call ends by the wait window's "取消".
            QTimer::singleShot(Scaled(3000ms).count(), &f, [&p] {
                if (QDialog* wait = p.WaitWindow()) {
                    wait->reject();
                }
            });
        };
        if (waitWindowShown) {
            WhenWaitWindowShows(p, closeNow);
        } else {
            After(200, closeNow);  // due before the wait window's own timer
        }
        f.Button2->click();
        EXPECT_EQ(shownAtClose, waitWindowShown);
        EXPECT_LT(sinceClose.elapsed(), Scaled(1000ms).count());  // as for a cancel
        EXPECT_TRUE(f.isVisible());  // not while the handler still runs
        QCoreApplication::processEvents();
        EXPECT_FALSE(f.isVisible());
        EXPECT_TRUE(server.WaitForClientClose(Scaled(2000ms)));
        EXPECT_EQ(server.RequestsRead(), 1);
        EXPECT_TRUE(p.recorder.messages.empty());
        EXPECT_EQ(f.Memo_out->toPlainText(), "");
        EXPECT_EQ(p.WaitWindow(), nullptr);
    }
}

TEST(CallInProgress, TricklingServerIsCutAtTheOverallLimit) {
    StallingServer server(StallingServer::Mode::Drip, 200ms);
    Program p(server.HostPort());
    p.form->ocrLimits.totalMs = 1500;
    p.form->Button2->click();
    EXPECT_THAT(
        p.recorder.Briefs(),
        ElementsAre(StartsWith("plain:连接服务超时，请检查网络后重试。\nTimeout was reached"),
                    "msgbox:    文字识别失败！"));
    EXPECT_EQ(p.WaitWindow(), nullptr);  // closed with the call
}

}  // namespace
