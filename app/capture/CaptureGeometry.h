#pragma once
// The arithmetic of a screen capture's selection, apart from the overlay that shows it:
// logical positions on the overlay, device pixels of the grabbed picture.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

namespace pv {

// A selection smaller than this on either side (in picture pixels) does not end the capture.
inline constexpr int kMinCaptureSide = 15;

// The rectangle between the press and the current position of a drag in any direction, its
// corners clamped to bounds. The points are corners, so a drag of 10 to the right is 10 wide,
// and a drag to bounds' far edge takes its last row and column.
QRect SelectionFromDrag(QPoint press, QPoint current, const QRect& bounds);

// A logical rectangle of the overlay (of logicalSize) as pixels of the picture (of
// pictureSize) shown over it, at whatever device pixel ratio the two sizes imply. Partly
// covered pixels are included; the result stays within the picture.
QRect ToPicturePixels(const QRect& logical, QSize logicalSize, QSize pictureSize);

// Whether a region of this size may be taken.
bool LargeEnough(QSize pixels);

// "W×H", as shown beside the selection and in the picture's name.
QString SizeText(QSize pixels);

}  // namespace pv
