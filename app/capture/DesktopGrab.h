#pragma once
// Grabbing the whole desktop on X11 (and any platform whose QScreen can grab): every
// screen, at device pixels.

#include <QImage>
#include <QRect>
#include <QString>
#include <variant>

namespace pv {

// The desktop's picture and the logical rectangle of the screens it shows.
struct DesktopPicture {
    QImage picture;
    QRect desktop;
};

// The picture, or the reason why there is none.
using GrabResult = std::variant<DesktopPicture, QString>;

// Through QScreen::grabWindow(0). On X11 the root window spans every screen and one grab
// gives all of them; where it gives one screen only, each screen is grabbed and placed.
GrabResult GrabDesktop();

}  // namespace pv
