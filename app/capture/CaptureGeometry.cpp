/*
 * Turns the two points of a drag into a selection rectangle, then scales that rectangle from
 * overlay units to the grabbed picture's pixels; nothing here keeps state, so each result depends
 * on the arguments alone.
 */
#include "app/capture/CaptureGeometry.h"

#include <algorithm>
#include <cmath>

namespace pv {

namespace {

QPoint ClampCorner(QPoint p, const QRect& bounds) {
    // The far edge is a corner too: x() + width() is one past the last column.
    return {std::clamp(p.x(), bounds.left(), bounds.left() + bounds.width()),
            std::clamp(p.y(), bounds.top(), bounds.top() + bounds.height())};
}

}  // namespace

QRect SelectionFromDrag(QPoint press, QPoint current, const QRect& bounds) {
    const QPoint a = ClampCorner(press, bounds);
    const QPoint b = ClampCorner(current, bounds);
    const int left = std::min(a.x(), b.x());
    const int top = std::min(a.y(), b.y());
    return {left, top, std::abs(a.x() - b.x()), std::abs(a.y() - b.y())};
}

QRect ToPicturePixels(const QRect& logical, QSize logicalSize, QSize pictureSize) {
    // Keeps the divisions below off zero; the empty rectangle returned also fails LargeEnough.
    if (logicalSize.isEmpty() || pictureSize.isEmpty() || logical.isEmpty()) {
        return {};
    }
    const double sx = double(pictureSize.width()) / logicalSize.width();
    const double sy = double(pictureSize.height()) / logicalSize.height();
    // Near edges round down and far edges up. At a scale of 1.5, x 3 and width 5 span 4.5 to 12,
    // so left is 4, right is 12 and the width 8. QRect::right() would be one short here.
    const int left = int(std::floor(logical.x() * sx));
    const int top = int(std::floor(logical.y() * sy));
    const int right = int(std::ceil((logical.x() + logical.width()) * sx));
    const int bottom = int(std::ceil((logical.y() + logical.height()) * sy));
    const QRect picture(QPoint(0, 0), pictureSize);
    return QRect(left, top, right - left, bottom - top).intersected(picture);
}

bool LargeEnough(QSize pixels) {
    return pixels.width() >= kMinCaptureSide && pixels.height() >= kMinCaptureSide;
}

QString SizeText(QSize pixels) {
    return QStringLiteral("%1×%2").arg(pixels.width()).arg(pixels.height());
}

}  // namespace pv
