// Pellavine: sends pictures to a cloud OCR service and shows what it recognised.

#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <cstdlib>

#include "app/Application.h"
#include "app/Unit1.h"
#include "platform/Settings.h"

int main(int argc, char** argv) {
    // The program reads no command line: Qt sees the program name alone.
    int qtArgc = argc > 0 ? 1 : 0;
    Application app(qtArgc, argv);
    // The desktop entry's name ties the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.pellavine.Pellavine"));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.pellavine.Pellavine"),
                                                    QIcon(QStringLiteral(":/pellavine.png"))));

    // Beside the executable for a portable copy, in the user's config folder when installed.
    TForm1 form(
        pv::SettingsDir(pv::ExecutableDir(), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));

    // Centred on the screen when first shown.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), form.size());
        frame.moveCenter(screen->availableGeometry().center());
        form.move(frame.topLeft());
    }
    form.show();
    return app.exec();
}
