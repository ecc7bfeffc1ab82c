// Renders the main window, or the open-file dialog, to a PNG for the documentation:
//   pv_screenshot <out.png> [<display name to select> | --open-file-dialog | --wait-window]

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/Application.h"
#include "app/CallWaiter.h"
#include "app/FileDialogSeam.h"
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
    form.show();
    if (argc > 2 && QString::fromUtf8(argv[2]) == QStringLiteral("--open-file-dialog")) {
        // A folder with a few pictures and a file that the filter hides.
        const QDir pictures(dir.filePath(QStringLiteral("图片")));
        QDir(dir.path()).mkpath(QStringLiteral("图片/扫描"));
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::white);
        for (const char* name : {"发票.jpg", "名片.png", "demo-picture.png", "scan.BMP"}) {
            picture.save(pictures.filePath(QString::fromUtf8(name)));
        }
        QFile notes(pictures.filePath(QStringLiteral("notes.txt")));
        (void)notes.open(QIODevice::WriteOnly);
        const auto dialog = pv::MakeOpenFileDialog(&form, pv::PictureFilter());
        dialog->setDirectory(pictures);
        dialog->resize(720, 420);
        dialog->show();
        QApplication::processEvents();
        QApplication::processEvents();
        return dialog->grab().save(QString::fromUtf8(argv[1])) ? 0 : 1;
    }
    if (argc > 2 && QString::fromUtf8(argv[2]) == QStringLiteral("--wait-window")) {
        // The window that a call shows after half a second; a worker that waits stands in.
        bool saved = false;
        QTimer::singleShot(pv::kWaitWindowDelayMs + 300, [&] {
            if (auto* wait = form.findChild<QDialog*>(QStringLiteral("TWaitDialog"))) {
                saved = wait->grab().save(QString::fromUtf8(argv[1]));
                wait->reject();
            }
        });
        pv::WaitForCall(&form, QStringLiteral("正在识别…"), [](https::Cancellation& cancel) {
            while (!cancel.IsCancelled()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        return saved ? 0 : 1;
    }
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
