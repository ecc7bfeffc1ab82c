// The screen capture on a real X server (Xvfb, started here): a second `pellavine --capture`
// reaches this instance, the user drags over a picture shown on the screen, and the
// region's pixels arrive at the stand-in; its words end on the clipboard. Esc sends nothing.
// Skipped when no X server can be started.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/CallWaiter.h"
#include "app/capture/CaptureOverlay.h"
#include "app/capture/ScreenCapture.h"
#include "app/capture/SingleInstance.h"
#include "app/main/Unit1.h"
#include "recognition/RecognisedText.h"
#include "standin/StandinHarness.h"
#include "support/MessageRecorder.h"

namespace standintest {
namespace {

// Xvfb on a display number of its choosing (-displayfd), ended with the test program.
class XServer {
public:
    // Any failure on the way (no Xvfb, no pipe, no fork, no number in time) leaves display_ empty,
    // and main() reads that as "no X server".
    XServer() {
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        int fds[2];
        if (xvfb.isEmpty() || ::pipe(fds) != 0) {
            return;
        }
        const std::string exe = xvfb.toStdString();
        // The descriptor number travels as text in the arguments. A descriptor from plain pipe()
        // stays open across exec, so the server can write to it under the same number.
        const std::string fd = std::to_string(fds[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            // The server ends with this program, also when it aborts, and keeps its output
            // off the test's.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::close(fds[0]);
            ::execl(exe.c_str(), exe.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                    "1024x768x24", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            return;
        }
        std::string number;
        // The parent's copy of the write end is closed by now, so a server that dies early gives
        // end of file here and ends the loop at once. The 10 seconds apply to each byte, not to
        // the whole number.
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(fds[0]);
        // A server that writes "99" and a newline gives ":99", the form DISPLAY takes.
        if (!number.empty()) {
            display_ = ":" + number;
        }
    }
    ~XServer() {
        // The test for a positive pid matters: after a failed fork pid_ is -1, and kill(-1) would
        // signal all processes the user may signal. The wait reaps the server, so no zombie is
        // left.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

bool xRunning = false;

// The stand-in's own engine, noting every picture it is given.
class RecordingRecognizer : public standin::Recognizer {
public:
    bool HasLanguage(const std::string& language) const override {
        return SharedRecognizer().HasLanguage(language);
    }
    std::variant<standin::PageText, standin::ErrorCode> Recognize(
        const std::string& picture, const standin::RecognitionJob& job) override {
        {
            // The lock covers the noting alone and is released before the slow recognition, so
            // Pictures() need not wait for that.
            const std::lock_guard lock(mutex_);
            pictures_.push_back(picture);
        }
        return SharedRecognizer().Recognize(picture, job);
    }
    // Returns a copy made under the lock, so the caller can go through it while further pictures
    // arrive.
    std::vector<std::string> Pictures() const {
        const std::lock_guard lock(mutex_);
        return pictures_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> pictures_;
};

// `pellavine --capture` as a user's key binding runs it; its exit code.
int SecondPellavine(const QString& runtimeDir) {
    // The wait must run this process's event loop, because the InstanceServer that answers the
    // second program lives here; a blocking wait would leave the request unserved. A crash is told
    // apart from a real exit code by -1.
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtimeDir);
    second.setProcessEnvironment(env);
    second.start(PELLAVINE_EXE, {"--capture"});
    (void)QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000);
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

// Existing is not enough: mouse and key events are sent to the overlay once its window is exposed.
// After 10 seconds the result may still be null, so callers check it.
pv::CaptureOverlay* WaitForOverlay(TForm1& form) {
    (void)QTest::qWaitFor(
        [&] {
            pv::CaptureOverlay* o = form.Capture().Overlay();
            return o != nullptr && o->windowHandle() != nullptr && o->windowHandle()->isExposed();
        },
        10000);
    return form.Capture().Overlay();
}

TEST(CaptureOnX11, ADraggedRegionReachesTheServiceAndItsWordsTheClipboard) {
    if (!xRunning) {
        GTEST_SKIP() << "no X server could be started";
    }
    // Declared before the harness, which holds a pointer to it, and so destroyed after it.
    RecordingRecognizer recognizer;
    HarnessOptions options;
    options.recognizer = &recognizer;
    Harness standin(options);
    pvtest::TempDir programDir;
    const std::string host = "127.0.0.1:" + std::to_string(standin.Port());
    programDir.Write("config.cfg", "[service]\r\ntoken_host=" + host + "\r\nocr_host=" + host +
                                       "\r\nca_file=" + TestCerts().ca.string() + "\r\n");
    // This test's own runtime folder: no real instance on this machine is reached.
    pvtest::TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    const QString runtimeDir = QString::fromStdString(runtime.path().string());
    // Set for this process too, since InstanceSocketPath() reads it here. The folder was made 0700
    // first because a folder open to others yields no socket path.
    qputenv("XDG_RUNTIME_DIR", runtimeDir.toLocal8Bit());

    // A picture on the screen, partly under the main window.
    const QImage shown =
        QImage::fromData(QByteArray::fromStdString(TextPng({"Hello Pellavine OCR"}, 40)))
            .convertToFormat(QImage::Format_RGB32);
    QLabel picture;
    picture.setWindowFlags(Qt::FramelessWindowHint);
    picture.setPixmap(QPixmap::fromImage(shown));
    picture.setGeometry(QRect(QPoint(300, 420), shown.size()));
    picture.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picture));

    pvtest::MessageRecorder messages;
    TForm1 form(programDir.path());
    form.move(0, 0);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Edit_Api_Key->setText(QString::fromStdString(kApiKey));
    form.Edit_Secret_Key->setText(QString::fromStdString(kSecretKey));

    pv::InstanceServer instance;
    // Listening has to begin before the second program runs, or nobody would be there to take its
    // request.
    ASSERT_TRUE(instance.Listen(pv::InstanceSocketPath()));
    QObject::connect(&instance, &pv::InstanceServer::Requested, &form,
                     [&form](pv::InstanceRequest r) { form.InstanceRequested(r); });

    ASSERT_EQ(SecondPellavine(runtimeDir), 0);
    pv::CaptureOverlay* overlay = WaitForOverlay(form);
    ASSERT_NE(overlay, nullptr);
    // The main window overlaps the picture, so it must be hidden for the picture's pixels to be
    // captured whole.
    EXPECT_FALSE(form.isVisible());
    // The overlay covers the screen from its origin: its positions are the screen's.
    const QRect region = picture.geometry();
    // The drag runs backwards, from the bottom right to the top left. QRect::bottomRight() is the
    // last pixel inside: for a width of 400 at x = 300 it is 699, so one more gives 700, and 700 -
    // 300 is the full width.
    QTest::mousePress(overlay, Qt::LeftButton, {}, region.bottomRight() + QPoint(1, 1));
    QTest::mouseMove(overlay, region.center());
    QTest::mouseMove(overlay, region.topLeft());
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, region.topLeft());

    (void)QTest::qWaitFor(
        [&] {
            // All three are needed: the capture may have ended before the call starts, and the
            // call may be over without text. Running into the limit is not checked here; the
            // expectations below then fail.
            return !form.Capture().Running() && !pv::CallUnderWay() &&
                   !form.Memo_out->toPlainText().isEmpty();
        },
        60000);
    EXPECT_TRUE(messages.Briefs().empty()) << ::testing::PrintToString(messages.Briefs());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.Edit_image->text(),
              QStringLiteral("屏幕截图 %1×%2").arg(shown.width()).arg(shown.height()));

    const std::vector<std::string> sent = recognizer.Pictures();
    // An assertion rather than an expectation, because sent[0] is read next.
    ASSERT_EQ(sent.size(), 1u);
    const QImage arrived = QImage::fromData(QByteArray::fromStdString(sent[0]));
    // Equality pixel by pixel fails on a shift by one, on a window left in the picture, or on a
    // lossy encoding. Both sides are RGB32, so the format cannot make them differ.
    EXPECT_EQ(arrived.convertToFormat(QImage::Format_RGB32), shown);

    const QString clipboard = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(clipboard.contains("Hello Pellavine OCR")) << clipboard.toStdString();
    EXPECT_EQ(clipboard.toStdString(),
              pv::RecognisedText(form.Memo_out->toPlainText().toStdString()));

    // Esc: the overlay goes, nothing is sent, the window and its picture stay as they were.
    const QString answer = form.Memo_out->toPlainText();
    ASSERT_EQ(SecondPellavine(runtimeDir), 0);
    overlay = WaitForOverlay(form);
    ASSERT_NE(overlay, nullptr);
    QTest::keyClick(overlay, Qt::Key_Escape);
    (void)QTest::qWaitFor([&] { return !form.Capture().Running(); }, 10000);
    // Events run a little longer, so that a picture sent by mistake has time to arrive before the
    // count is taken.
    QTest::qWait(200);
    EXPECT_TRUE(form.isVisible());
    // The one picture is still that of the first drag.
    EXPECT_EQ(recognizer.Pictures().size(), 1u);
    EXPECT_EQ(form.Memo_out->toPlainText(), answer);
    EXPECT_EQ(form.Edit_image->text(),
              QStringLiteral("屏幕截图 %1×%2").arg(shown.width()).arg(shown.height()));
}

}  // namespace
}  // namespace standintest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Lives outside the block that holds the Application, so the server ends after Qt has closed
    // its connection to it.
    std::optional<standintest::XServer> x;
    // Listing the tests needs no screen, so no server is started for it.
    if (!::testing::GTEST_FLAG(list_tests)) {
        x.emplace();
    }
    if (x && !x->Display().empty()) {
        // Qt chooses its platform when the application object is built, so these must be set
        // before that. The second program inherits them as well.
        qputenv("DISPLAY", QByteArray::fromStdString(x->Display()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        standintest::xRunning = true;
    } else {
        // Without an X server the application can still be built, and the test reports itself as
        // skipped.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // An inherited Wayland session must not be picked up, here or in the second program.
    qunsetenv("WAYLAND_DISPLAY");
    int qtArgc = 1;
    int result = 0;
    {
        Application app(qtArgc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
