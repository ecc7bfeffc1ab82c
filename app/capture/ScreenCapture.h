#pragma once
// One screen capture from start to end: the window (and its own windows) steps aside, the desktop
// is grabbed (on X11 directly, on Wayland through the desktop portal), the overlay lets the user
// choose a region, and the window comes back. The outcome arrives as a signal from the event loop.

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/capture/DesktopGrab.h"

class QWidget;

namespace pv {

class CaptureOverlay;
class PortalScreenshot;
struct PortalAnswer;

class ScreenCapture : public QObject {
    Q_OBJECT

public:
    explicit ScreenCapture(QObject* parent = nullptr);
    ~ScreenCapture() override;

    // How the desktop is read; tests replace the defaults.
    struct Source {
        // True: ask the desktop portal (Wayland); false: grab() directly.
        bool portal = false;
        std::function<GrabResult()> grab = GrabDesktop;
        std::function<QDBusConnection()> bus = [] { return QDBusConnection::sessionBus(); };
        std::chrono::milliseconds portalLimit{10000};
        // After the window is unmapped, time for a compositor to take it off the screen.
        std::chrono::milliseconds settle{250};
    };
    Source source;

    // Starts a capture that hides window meanwhile; false (and nothing done) while one runs.
    bool Start(QWidget* window);
    bool Running() const { return running_; }
    // The overlay while it is up, else null.
    CaptureOverlay* Overlay() const;

signals:
    void Taken(const QImage& region);
    // The capture ended without a region: Esc, a right click, a refusal in the portal.
    void Cancelled();
    // No picture of the desktop; reason says why, for the user.
    void Failed(const QString& reason);

private:
    // Whether a window hidden for the capture still shows.
    bool StillOnScreen() const;
    void WaitUntilGone(int triesLeft);
    void Grab();
    void OnPortal(const PortalAnswer& answer);
    void ShowOverlay(QImage picture, const QRect& desktop);
    // Closes the overlay and brings the window back; the outcome follows from the event loop.
    void End(const std::function<void()>& report);

    bool running_ = false;
    QPointer<QWidget> window_;
    bool windowWasVisible_ = false;
    std::vector<QPointer<QWidget>> alsoHidden_;  // the window's other windows
    std::unique_ptr<CaptureOverlay> overlay_;
    std::unique_ptr<PortalScreenshot> portal_;
};

// Whether the screen is read through the desktop portal: on Wayland, also when this program
// runs on XWayland, where an X client sees none of the Wayland windows.
bool ReadsScreenThroughPortal(const QString& platformName, const char* waylandDisplay);

// The window back in front, as it was.
void BringToFront(QWidget* window);

}  // namespace pv
