// Renders the main window to a PNG for the documentation:
//   pv_screenshot <out.png> [<display name to select>]

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>

#include "app/Application.h"
#include "app/Unit1.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pv_screenshot <out.png> [<display name>]\n");
        return 2;
    }
    int qtArgc = 1;
    Application app(qtArgc, argv);
    QTemporaryDir dir;
    TForm1 form(dir.path().toStdString());
    Form1 = &form;
    form.show();
    if (argc > 2) {
        const int index = form.ComboBox_RequestType->findText(QString::fromUtf8(argv[2]));
        if (index < 0) {
            std::fprintf(stderr, "no entry %s\n", argv[2]);
            return 1;
        }
        form.ComboBox_RequestType->setCurrentIndex(index);
        form.ComboBox_RequestTypeSelect(form.ComboBox_RequestType);
    }
    QApplication::processEvents();
    return form.grab().save(QString::fromUtf8(argv[1])) ? 0 : 1;
}
