// Pellavine: sends pictures to a cloud OCR service and shows what it recognised.

#include <QGuiApplication>
#include <QScreen>

#include "app/Application.h"
#include "app/Unit1.h"

int main(int argc, char** argv) {
    // The program reads no command line: Qt sees the program name alone.
    int qtArgc = argc > 0 ? 1 : 0;
    Application app(qtArgc, argv);

    TForm1 form(pv::ExecutableDir());
    Form1 = &form;

    // Centred on the screen when first shown.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), form.size());
        frame.moveCenter(screen->availableGeometry().center());
        form.move(frame.topLeft());
    }
    form.show();
    return app.exec();
}
