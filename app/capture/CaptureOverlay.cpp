#include "app/capture/CaptureOverlay.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <utility>

#include "app/capture/CaptureGeometry.h"

namespace pv {

namespace {

const QColor kDim(0, 0, 0, 120);
const QColor kFrame(30, 144, 255);
const QColor kLabel(0, 0, 0, 180);
const QString kHint = QStringLiteral("拖动选择区域，Enter 全屏，Esc 取消");

}  // namespace

CaptureOverlay::CaptureOverlay(QImage picture, const QRect& desktop)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      picture_(std::move(picture)),
      desktop_(desktop) {
    // Closing the overlay while the main window is hidden must not end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    // A capture may start while a message is open (a hotkey, `pellavine --capture`): the
    // last modal window shown is the one not blocked, so the overlay takes the mouse then too.
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(desktop_);
}

void CaptureOverlay::ShowOverDesktop() {
    // One screen: full screen, which every window system honours. Several: one window over
    // all of them, as X11 allows.
    if (QGuiApplication::screens().size() <= 1) {
        showFullScreen();
    } else {
        setGeometry(desktop_);
        show();
    }
    raise();
    activateWindow();
    setFocus();
    // Esc and Enter reach the overlay even where the window manager gives it no focus.
    grabKeyboard();
}

QRect CaptureOverlay::PicturePixels(const QRect& logical) const {
    return ToPicturePixels(logical, size(), picture_.size());
}

void CaptureOverlay::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(rect(), picture_);
    QPainterPath dim;
    dim.addRect(rect());
    if (!selection_.isEmpty()) {
        QPainterPath hole;
        hole.addRect(selection_);
        dim = dim.subtracted(hole);
    }
    p.fillPath(dim, kDim);
    PaintHint(p);
    if (selection_.isEmpty()) {
        return;
    }
    p.setPen(QPen(kFrame, 1));
    p.drawRect(selection_.adjusted(0, 0, -1, -1));

    // The size of the picture to be taken, above the selection, or inside it at the top.
    const QString text = SizeText(PicturePixels(selection_).size());
    const QFontMetrics metrics(font());
    QRect label(0, 0, metrics.horizontalAdvance(text) + 8, metrics.height() + 4);
    label.moveBottomLeft(selection_.topLeft() - QPoint(0, 2));
    if (label.top() < 0) {
        label.moveTopLeft(selection_.topLeft() + QPoint(2, 2));
    }
    p.fillRect(label, kLabel);
    p.setPen(Qt::white);
    p.drawText(label, Qt::AlignCenter, text);
}

void CaptureOverlay::PaintHint(QPainter& p) const {
    // At the top of the screen under the pointer, out of the way of a selection over it.
    QRect screen = rect();
    if (const QScreen* under = QGuiApplication::screenAt(QCursor::pos())) {
        screen = under->geometry().translated(-desktop_.topLeft()).intersected(rect());
    }
    const QFontMetrics metrics(font());
    QRect hint(0, 0, metrics.horizontalAdvance(kHint) + 24, metrics.height() + 12);
    hint.moveCenter(QPoint(screen.center().x(), screen.top() + 16 + hint.height() / 2));
    if (hint.intersects(selection_)) {
        return;
    }
    p.fillRect(hint, kLabel);
    p.setPen(Qt::white);
    p.drawText(hint, Qt::AlignCenter, kHint);
}

void CaptureOverlay::mousePressEvent(QMouseEvent* event) {
    if (finished_) {
        return;
    }
    if (event->button() == Qt::RightButton) {
        Finish();
        emit Cancelled();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        press_ = event->position().toPoint();
        selection_ = SelectionFromDrag(*press_, *press_, rect());
        update();
    }
}

void CaptureOverlay::mouseMoveEvent(QMouseEvent* event) {
    if (finished_ || !press_) {
        return;
    }
    selection_ = SelectionFromDrag(*press_, event->position().toPoint(), rect());
    update();
}

void CaptureOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (finished_ || !press_ || event->button() != Qt::LeftButton) {
        return;
    }
    const QRect chosen = SelectionFromDrag(*press_, event->position().toPoint(), rect());
    press_.reset();
    if (!Take(chosen)) {
        // Too small (a click, a slip): the user tries again.
        selection_ = QRect();
        update();
    }
}

void CaptureOverlay::keyPressEvent(QKeyEvent* event) {
    if (finished_) {
        return;
    }
    switch (event->key()) {
        case Qt::Key_Escape:
            Finish();
            emit Cancelled();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            // The whole screen under the pointer; the whole desktop when it is on none.
            QRect screen = rect();
            if (const QScreen* under = QGuiApplication::screenAt(QCursor::pos())) {
                screen = under->geometry().translated(-desktop_.topLeft()).intersected(rect());
            }
            Take(screen);
            return;
        }
        default:
            QWidget::keyPressEvent(event);
    }
}

bool CaptureOverlay::Take(const QRect& logical) {
    const QRect pixels = PicturePixels(logical);
    if (!LargeEnough(pixels.size())) {
        return false;
    }
    Finish();
    emit Taken(picture_.copy(pixels));
    return true;
}

void CaptureOverlay::Finish() {
    finished_ = true;
    press_.reset();
}

}  // namespace pv
