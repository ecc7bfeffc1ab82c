#include "app/capture/ScreenCapture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "app/capture/CaptureOverlay.h"
#include "app/capture/PortalScreenshot.h"

namespace pv {

namespace {

constexpr int kGonePollMs = 10;
constexpr int kGoneTries = 100;  // a second at most: some systems never report it

}  // namespace

bool ReadsScreenThroughPortal(const QString& platformName, const char* waylandDisplay) {
    return platformName == QLatin1String("wayland") ||
           (waylandDisplay != nullptr && *waylandDisplay != '\0');
}

void BringToFront(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

ScreenCapture::ScreenCapture(QObject* parent) : QObject(parent) {
    source.portal =
        ReadsScreenThroughPortal(QGuiApplication::platformName(), std::getenv("WAYLAND_DISPLAY"));
}

ScreenCapture::~ScreenCapture() = default;

CaptureOverlay* ScreenCapture::Overlay() const {
    return overlay_.get();
}

bool ScreenCapture::Start(QWidget* window) {
    if (running_) {
        return false;
    }
    running_ = true;
    window_ = window;
    windowWasVisible_ = window != nullptr && window->isVisible();
    if (windowWasVisible_) {
        window->hide();
    }
    // The window's own windows (batch, picture) step aside too; its dialogs stay, since
    // hiding one that is open ends it.
    alsoHidden_.clear();
    if (window != nullptr) {
        for (QWidget* other : window->findChildren<QWidget*>()) {
            if (other->isWindow() && other->windowType() == Qt::Window && other->isVisible()) {
                alsoHidden_.emplace_back(other);
                other->hide();
            }
        }
    }
    WaitUntilGone(kGoneTries);
    return true;
}

bool ScreenCapture::StillOnScreen() const {
    const auto exposed = [](const QWidget* w) {
        const QWindow* handle = w != nullptr ? w->windowHandle() : nullptr;
        return handle != nullptr && handle->isExposed();
    };
    return exposed(window_) || std::ranges::any_of(alsoHidden_, exposed);
}

void ScreenCapture::WaitUntilGone(int triesLeft) {
    // Hidden is not yet gone: the window system unmaps it, and a compositor may still fade
    // it out, so the grab comes only after both.
    if (triesLeft > 0 && StillOnScreen()) {
        QTimer::singleShot(kGonePollMs, this, [this, triesLeft] { WaitUntilGone(triesLeft - 1); });
        return;
    }
    QTimer::singleShot(
        windowWasVisible_ || !alsoHidden_.empty() ? source.settle : std::chrono::milliseconds(0),
        this, [this] { Grab(); });
}

void ScreenCapture::Grab() {
    if (source.portal) {
        portal_ = std::make_unique<PortalScreenshot>(source.bus(), source.portalLimit);
        connect(portal_.get(), &PortalScreenshot::Finished, this, &ScreenCapture::OnPortal);
        portal_->Start();
        return;
    }
    GrabResult grabbed = source.grab();
    if (auto* reason = std::get_if<QString>(&grabbed)) {
        End([this, why = *reason] { emit Failed(why); });
        return;
    }
    auto& desktop = std::get<DesktopPicture>(grabbed);
    if (desktop.picture.isNull() || desktop.desktop.isEmpty()) {
        End([this] { emit Failed(QStringLiteral("屏幕画面读取失败")); });
        return;
    }
    ShowOverlay(std::move(desktop.picture), desktop.desktop);
}

void ScreenCapture::OnPortal(const PortalAnswer& answer) {
    // Not deleted inside its own signal.
    portal_.release()->deleteLater();
    switch (answer.kind) {
        case PortalAnswer::Kind::Refused:
            End([this] { emit Cancelled(); });
            return;
        case PortalAnswer::Kind::Failed:
            End([this, why = answer.reason] { emit Failed(why); });
            return;
        case PortalAnswer::Kind::Picture:
            break;
    }
    // The portal's picture shows every screen; the overlay covers them all.
    QRect desktop;
    for (const QScreen* screen : QGuiApplication::screens()) {
        desktop = desktop.united(screen->geometry());
    }
    if (desktop.isEmpty()) {
        desktop = QRect(QPoint(0, 0), answer.picture.size());
    }
    ShowOverlay(answer.picture, desktop);
}

void ScreenCapture::ShowOverlay(QImage picture, const QRect& desktop) {
    overlay_ = std::make_unique<CaptureOverlay>(std::move(picture), desktop);
    connect(overlay_.get(), &CaptureOverlay::Taken, this,
            [this](const QImage& region) { End([this, region] { emit Taken(region); }); });
    connect(overlay_.get(), &CaptureOverlay::Cancelled, this,
            [this] { End([this] { emit Cancelled(); }); });
    overlay_->ShowOverDesktop();
}

void ScreenCapture::End(const std::function<void()>& report) {
    if (overlay_) {
        overlay_->hide();
        // The overlay may be inside its own event handler.
        overlay_.release()->deleteLater();
    }
    for (const QPointer<QWidget>& other : alsoHidden_) {
        if (other != nullptr) {
            other->show();
        }
    }
    alsoHidden_.clear();
    if (windowWasVisible_) {
        BringToFront(window_);
    }
    // The handlers of the outcome may run calls and dialogs: not inside the overlay's event.
    QTimer::singleShot(0, this, [this, report] {
        running_ = false;
        report();
    });
}

}  // namespace pv
