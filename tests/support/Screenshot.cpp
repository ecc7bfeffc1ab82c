// Renders the main window, or the open-file dialog, to a PNG for the documentation:
//   pv_screenshot <out.png> [<display name to select> | --open-file-dialog | --wait-window |
//                            --picture-window <picture> <answer.json>]

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/Application.h"
#include "app/CallWaiter.h"
#include "app/FileDialogSeam.h"
#include "app/ResultPictureWindow.h"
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
    if (argc > 4 && QString::fromUtf8(argv[2]) == QStringLiteral("--picture-window")) {
        // The picture window on a picture and its answer, the second box dragged over.
        QFile picture(QString::fromUtf8(argv[3]));
        QFile answer(QString::fromUtf8(argv[4]));
        if (!picture.open(QIODevice::ReadOnly) || !answer.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s or %s\n", argv[3], argv[4]);
            return 1;
        }
        auto run = std::make_shared<pv::RunRecord>();
        run->source = pv::RunRecord::Source::Picture;
        run->imageParameter = QUrl::toPercentEncoding(picture.readAll().toBase64()).toStdString();
        run->answer = answer.readAll().toStdString();
        pv::ResultPictureWindow window(&form);
        window.resize(720, 330);
        window.show();
        window.ShowRun(run);
        QApplication::processEvents();
        const auto& boxes = window.Boxes().boxes;
        if (boxes.size() > 1) {
            const pv::BoxRect& b = boxes[1].bounds;
            const double middle = (b.top + b.bottom) / 2;
            QTest::mousePress(window.Canvas(), Qt::LeftButton, {},
                              window.CanvasPoint({b.left + 20, middle - 5}));
            QTest::mouseMove(window.Canvas(), window.CanvasPoint({b.right - 30, middle + 5}));
            QTest::mouseRelease(window.Canvas(), Qt::LeftButton, {},
                                window.CanvasPoint({b.right - 30, middle + 5}));
        }
        QApplication::processEvents();
        return window.grab().save(QString::fromUtf8(argv[1])) ? 0 : 1;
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
