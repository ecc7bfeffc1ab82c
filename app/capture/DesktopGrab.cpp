/*
 * Grabs the primary screen first and accepts that picture alone when it already covers the
 * desktop. Otherwise it pastes one grab per screen into a single image, at the largest pixel ratio
 * found. Either way the result pairs the picture with the union of the screens' logical
 * rectangles, and a single failed grab fails the whole.
 */
#include "app/capture/DesktopGrab.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace pv {

namespace {

const QString kNoScreen = QStringLiteral("没有可用的屏幕");
const QString kGrabFailed = QStringLiteral("屏幕画面读取失败");

QSize DevicePixels(QSize logical, qreal ratio) {
    return {int(std::lround(logical.width() * ratio)), int(std::lround(logical.height() * ratio))};
}

}  // namespace

GrabResult GrabDesktop() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    if (screens.isEmpty() || primary == nullptr) {
        return kNoScreen;
    }
    QRect desktop;
    qreal ratio = 1;
    for (const QScreen* screen : screens) {
        desktop = desktop.united(screen->geometry());
        ratio = std::max(ratio, screen->devicePixelRatio());
    }

    const QPixmap whole = primary->grabWindow(0);
    if (whole.isNull()) {
        return kGrabFailed;
    }
    if (screens.size() == 1 || whole.deviceIndependentSize().toSize() == desktop.size()) {
        return DesktopPicture{whole.toImage(), desktop};
    }

    // One screen per grab: each is placed where it sits on the desktop.
    QImage picture(DevicePixels(desktop.size(), ratio), QImage::Format_RGB32);
    // Screens of unequal size leave parts of the union uncovered, and a new QImage's pixels are
    // uninitialised.
    picture.fill(Qt::black);
    QPainter painter(&picture);
    for (QScreen* screen : screens) {
        const QPixmap part = screen == primary ? whole : screen->grabWindow(0);
        if (part.isNull()) {
            return kGrabFailed;
        }
        // Offsets count from the desktop's corner, which may be negative: with the desktop
        // starting at x -1920 and ratio 1.5, a screen at x 0 lands at pixel 2880. Drawing into
        // this rectangle scales up grabs from screens with a lower ratio.
        const QRect place(QPoint(int(std::lround((screen->geometry().x() - desktop.x()) * ratio)),
                                 int(std::lround((screen->geometry().y() - desktop.y()) * ratio))),
                          DevicePixels(screen->geometry().size(), ratio));
        painter.drawPixmap(place, part);
    }
    painter.end();
    return DesktopPicture{picture, desktop};
}

}  // namespace pv
