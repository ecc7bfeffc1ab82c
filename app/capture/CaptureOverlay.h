#pragma once
// The full-screen overlay of a screen capture: the frozen picture of the desktop, dimmed,
// with the rectangle being dragged shown undimmed and its size beside it, and a line that says
// what the keys do.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <optional>

class QPainter;

namespace pv {

class CaptureOverlay : public QWidget {
    Q_OBJECT

public:
    // picture: the whole desktop in device pixels; desktop: the logical rectangle of the
    // screens that it shows, which the overlay covers.
    CaptureOverlay(QImage picture, const QRect& desktop);

    // Covers the desktop and takes the keyboard.
    void ShowOverDesktop();

    // The selection in the overlay's coordinates; empty while none is being dragged.
    QRect Selection() const { return selection_; }

signals:
    // The chosen region, in device pixels. Emitted once; the overlay then takes no input.
    void Taken(const QImage& region);
    // Esc or a right click.
    void Cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Emits Taken with the picture's pixels under the logical rectangle, when large enough.
    bool Take(const QRect& logical);
    QRect PicturePixels(const QRect& logical) const;
    // The line that says how to use the overlay.
    void PaintHint(QPainter& p) const;
    void Finish();

    QImage picture_;
    QRect desktop_;
    std::optional<QPoint> press_;
    QRect selection_;
    bool finished_ = false;
};

}  // namespace pv
