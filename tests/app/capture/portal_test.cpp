// The Wayland path: the desktop portal's Screenshot interface, played by a fake portal on a
// private session bus that the test starts.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <chrono>
#include <memory>

#include "app/capture/CaptureOverlay.h"
#include "app/capture/PortalScreenshot.h"
#include "app/capture/ScreenCapture.h"
#include "support/GuiTestMain.h"
#include "support/MessageRecorder.h"
#include "support/PrivateBus.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// The test's own session bus and the connections made on it, closed before the bus ends.
class PortalBus {
public:
    // Qt keeps connections under their names for the whole process, and connectToBus() with a
    // known name returns the old connection. Without this, the next fixture, which uses the same
    // names, would get a connection to a bus that has ended. The body runs before bus_ is
    // destroyed, so the bus is still up.
    ~PortalBus() {
        for (const QString& name : names_) {
            QDBusConnection::disconnectFromBus(name);
        }
    }
    bool Running() const { return bus_.Problem().empty(); }
    // Different names give separate connections with their own bus addresses, so portal and client
    // meet over the bus as two programs would, though both live in this process.
    QDBusConnection Connect(const QString& name) {
        names_ << name;
        return QDBusConnection::connectToBus(QString::fromStdString(bus_.Address()), name);
    }

private:
    pvtest::PrivateBus bus_;
    QStringList names_;
};

// Answers Screenshot as told: with a picture file, a refusal, or not at all.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")

public:
    enum class Mode { Picture, Refuse, Silent };
    FakePortal(QDBusConnection bus, Mode mode, QString picturePath)
        : bus_(std::move(bus)), mode_(mode), picturePath_(std::move(picturePath)) {}

    QVariantMap lastOptions;

public slots:
    // The last parameter is not part of the D-Bus signature: Qt fills it with the incoming call,
    // which is how the slot learns the caller's bus name.
    QDBusObjectPath Screenshot(const QString& /*parentWindow*/, const QVariantMap& options,
                               const QDBusMessage& call) {
        lastOptions = options;
        // The path follows from the caller's name and its token, so a client can work it out and
        // listen there before it calls.
        const QString path =
            pv::PortalRequestPath(call.service(), options.value("handle_token").toString());
        // In Silent mode the call itself still succeeds and returns its path; just the Response
        // signal is missing, which leaves the client to its time limit.
        if (mode_ != Mode::Silent) {
            // The answer comes later, as the real portal's does after its own work.
            QTimer::singleShot(20, this, [this, path] {
                QDBusMessage response =
                    QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
                QVariantMap results;
                if (mode_ == Mode::Picture) {
                    results["uri"] = QUrl::fromLocalFile(picturePath_).toString();
                }
                // The code must be unsigned, since the signal's signature has a uint32 first; a
                // plain int would be sent as another type. 0 means success, 1 a refusal.
                response << uint(mode_ == Mode::Picture ? 0 : 1) << results;
                bus_.send(response);
            });
        }
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection bus_;
    Mode mode_;
    QString picturePath_;
};

// Without a bus the constructor returns early and portal stays null, so a test checks REQUIRE_BUS
// before it uses the fixture. Members are destroyed in reverse order: the portal object goes
// first, then the connections, then the bus.
struct PortalFixture {
    explicit PortalFixture(FakePortal::Mode mode, bool withPortal = true) {
        if (!bus.Running()) {
            return;
        }
        picture = QImage(320, 200, QImage::Format_RGB32);
        picture.fill(qRgb(10, 200, 30));
        // One pixel of another colour, off the centre, makes a flipped or shifted picture differ;
        // a plain fill would not show it.
        picture.setPixel(5, 7, qRgb(255, 0, 0));
        picturePath = QString::fromStdString((dir / "Screenshot.png").string());
        picture.save(picturePath);
        // Without a portal nobody owns the service name on the bus, which is the case of a desktop
        // that has none.
        if (withPortal) {
            portalBus = bus.Connect("pv-fake-portal");
            portal = std::make_unique<FakePortal>(portalBus, mode, picturePath);
            portalBus.registerService("org.freedesktop.portal.Desktop");
            portalBus.registerObject("/org/freedesktop/portal/desktop", portal.get(),
                                     QDBusConnection::ExportAllSlots);
        }
        client = bus.Connect("pv-portal-client");
    }
    pvtest::TempDir dir;
    PortalBus bus;
    QImage picture;
    QString picturePath;
    // QDBusConnection has no default constructor, so both get a name here and are replaced once
    // the bus runs.
    QDBusConnection portalBus{""};
    QDBusConnection client{""};
    std::unique_ptr<FakePortal> portal;
};

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used in the test
// body itself.
#define REQUIRE_BUS(t)                                           \
    if (!(t).bus.Running()) {                                    \
        GTEST_SKIP() << "dbus-daemon could not be started here"; \
    }

// The spy is attached before Start() so that no signal is missed. Its wait runs the event loop,
// which serves the fake portal too, as both live in this thread. The limit passed in must stay
// below the 10 seconds waited here, or the wait ends first and an empty answer is returned.
pv::PortalAnswer Ask(PortalFixture& t, std::chrono::milliseconds limit) {
    pv::PortalScreenshot screenshot(t.client, limit);
    QSignalSpy finished(&screenshot, &pv::PortalScreenshot::Finished);
    screenshot.Start();
    EXPECT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished.size(), 1);
    return finished.isEmpty() ? pv::PortalAnswer{} : finished.at(0).at(0).value<pv::PortalAnswer>();
}

TEST(Portal, AnswersWithThePictureFile) {
    PortalFixture t(FakePortal::Mode::Picture);
    REQUIRE_BUS(t);
    const pv::PortalAnswer answer = Ask(t, 10s);
    EXPECT_EQ(answer.kind, pv::PortalAnswer::Kind::Picture) << answer.reason.toStdString();
    EXPECT_EQ(answer.picture.convertToFormat(QImage::Format_RGB32), t.picture);
    // The portal is asked to take the picture without a dialog of its own.
    EXPECT_EQ(t.portal->lastOptions.value("interactive"), QVariant(false));
}

TEST(Portal, RefusalSilenceAndAbsence) {
    {
        PortalFixture t(FakePortal::Mode::Refuse);
        REQUIRE_BUS(t);
        const pv::PortalAnswer answer = Ask(t, 10s);
        EXPECT_EQ(answer.kind, pv::PortalAnswer::Kind::Refused);
    }
    {
        PortalFixture t(FakePortal::Mode::Silent);
        // The 300 ms limit shows up in the reason as 0.3 seconds.
        const pv::PortalAnswer answer = Ask(t, 300ms);
        EXPECT_EQ(answer.kind, pv::PortalAnswer::Kind::Failed);
        EXPECT_EQ(answer.reason, "桌面门户在 0.3 秒内没有应答");
    }
    {
        PortalFixture t(FakePortal::Mode::Picture, /*withPortal=*/false);
        const pv::PortalAnswer answer = Ask(t, 10s);
        EXPECT_EQ(answer.kind, pv::PortalAnswer::Kind::Failed);
        // The text comes from the failed call and may vary, so it is enough that there is one.
        EXPECT_FALSE(answer.reason.isEmpty());
    }
}

// Through the window: the portal's picture in the overlay, at the ratio of its pixels to the
// desktop's (here 2: HiDPI), and the window's messages.
TEST(Portal, TheWindowCapturesThroughThePortal) {
    PortalFixture t(FakePortal::Mode::Picture);
    REQUIRE_BUS(t);
    pvtest::MessageRecorder messages;
    t.dir.Write("config.cfg", "[capture]\r\nrun=0\r\n");
    const QSize desktop = QGuiApplication::primaryScreen()->geometry().size();
    // Twice the desktop in both directions gives the ratio of 2. Saving to the same path replaces
    // the fixture's picture, and the fake portal hands out that path.
    t.picture = QImage(desktop * 2, QImage::Format_RGB32);
    t.picture.fill(qRgb(0, 0, 255));
    t.picture.save(t.picturePath);

    auto form = pvtest::MakeForm(t.dir.path());
    pv::ScreenCapture& capture = form->Capture();
    // The source is set before the click that starts the capture. The lambda refers to t, which is
    // declared before the form and so outlives it.
    capture.source.portal = true;
    capture.source.bus = [&] { return t.client; };
    capture.source.settle = 0ms;
    form->Button_capture->click();
    (void)QTest::qWaitFor([&] { return capture.Overlay() != nullptr; }, 10000);
    ASSERT_NE(capture.Overlay(), nullptr);
    // The drag spans 50×30 desktop positions, from (10, 10) to (60, 40); at 2 pixels per position
    // that is the 100×60 expected below.
    QTest::mousePress(capture.Overlay(), Qt::LeftButton, {}, {10, 10});
    QTest::mouseRelease(capture.Overlay(), Qt::LeftButton, {}, {60, 40});
    (void)QTest::qWaitFor([&] { return !capture.Running(); }, 10000);
    EXPECT_EQ(form->Edit_image->text(), "屏幕截图 100×60");
    EXPECT_TRUE(messages.Briefs().empty()) << ::testing::PrintToString(messages.Briefs());
}

// A refusal is the user's own choice and brings no message, while silence brings one with the
// limit in it: 200 ms reads as 0.2 seconds. In both cases the window returns with its earlier
// picture.
TEST(Portal, TheWindowAfterARefusalOrNoAnswer) {
    struct Case {
        FakePortal::Mode mode;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {FakePortal::Mode::Refuse, {}},
        {FakePortal::Mode::Silent, {"plain:无法截取屏幕：桌面门户在 0.2 秒内没有应答"}},
    };
    for (const Case& c : cases) {
        PortalFixture t(c.mode);
        REQUIRE_BUS(t);
        pvtest::MessageRecorder messages;
        auto form = pvtest::MakeForm(t.dir.path());
        // Marker values: a capture that fails must leave both the stored value and the shown name
        // untouched.
        form->Fstr_TYWZ = "before";
        form->Edit_image->setText("before.png");
        pv::ScreenCapture& capture = form->Capture();
        capture.source.portal = true;
        capture.source.bus = [&] { return t.client; };
        capture.source.portalLimit = 200ms;
        capture.source.settle = 0ms;
        form->Button_capture->click();
        (void)QTest::qWaitFor([&] { return !capture.Running(); }, 10000);
        EXPECT_EQ(messages.Briefs(), c.messages);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->Fstr_TYWZ, "before");
        EXPECT_EQ(form->Edit_image->text(), "before.png");
    }
}

}  // namespace

#include "portal_test.moc"
