// Renders the main window, or the open-file dialog, to a PNG for the documentation:
//   pv_screenshot <out.png> [<display name to select> | --open-file-dialog | --wait-window |
//                            --capture-overlay | --picture-window <picture> <answer.json>]
//   pv_screenshot <out.png> --batch <settings folder>
// --batch runs three pictures and a two-page PDF through the batch window against the
// service that config.cfg in the settings folder names, with the keys of PELLAVINE_API_KEY
// and PELLAVINE_SECRET_KEY, and renders the window when the run has ended.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/Application.h"
#include "app/CallWaiter.h"
#include "app/FileDialogSeam.h"
#include "app/batch/BatchWindow.h"
#include "app/capture/CaptureOverlay.h"
#include "app/main/Unit1.h"
#include "app/picture/ResultPictureWindow.h"
#include "dialog/Messages.h"

namespace {

// Answers every message at once, so that the end of a run does not wait for a click.
class Quiet : public pv::MessageSink {
public:
    // The text goes to standard error, so that whoever runs the program still sees what was said.
    // Every kind gets OkOnly, a YESNO question included; only Choice answers NO.
    TInfReturn MsgBox(const QString&, const QString& msg, TBtnMsgBox) override {
        std::fprintf(stderr, "%s\n", msg.toUtf8().constData());
        return TInfReturn::OkOnly;
    }
    void Plain(const QString& text) override {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    }
    void Error(const QString& text) override {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    }
    TInfReturn Choice(const QString&, const QString& text, const QString&,
                      const QString&) override {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        return TInfReturn::NO;
    }
};

// Sizes and distances are fractions of the device, so the same code fits a picture and a PDF page.
// On a 900 x 400 picture the letters are 33 pixels high, the left margin is 75, and the baselines
// lie at 66, 116 and 166.
void WriteText(QPaintDevice& device, QPainter& painter, const QStringList& lines) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(device.height() / 12);
    painter.setFont(font);
    int y = device.height() / 6;
    for (const QString& line : lines) {
        painter.drawText(device.width() / 12, y, line);
        y += device.height() / 8;
    }
}

// Paints the inputs, opens the main window on the given settings, hands the files to the batch
// window and spins an event loop until the run is over. The result tells only whether the image
// was saved; a run with failed items is still rendered and returns 0.
int BatchScreenshot(const QString& out, const QString& settingsDir) {
    QTemporaryDir inputs(QDir::tempPath() + QStringLiteral("/batch-XXXXXX"));
    const QDir scans(inputs.filePath(QStringLiteral("scans")));
    // The folder has to exist first, because saving a picture or a PDF does not create it.
    QDir(inputs.path()).mkpath(QStringLiteral("scans"));
    QStringList files;
    const QStringList texts[] = {{"Invoice 2026-0412", "Total 1,280.00"},
                                 {"Delivery note 77", "Boxes 12", "Signed J. Lin"},
                                 {"Receipt 5531", "Coffee 18.00"}};
    int n = 0;
    for (const char* name : {"invoice.png", "delivery.png", "receipt.png"}) {
        QImage picture(900, 400, QImage::Format_RGB32);
        picture.fill(Qt::white);
        QPainter painter(&picture);
        // n walks through texts in step with the names, so both lists need the same length and
        // order.
        WriteText(picture, painter, texts[n++]);
        painter.end();
        files << scans.filePath(QString::fromUtf8(name));
        picture.save(files.back());
    }
    files << scans.filePath(QStringLiteral("contract.pdf"));
    {
        // The block ends the painter first and then the writer, which completes the PDF before the
        // batch window is given its path.
        QPdfWriter pdf(files.back());
        // At 72 dots per inch one device pixel is one point, so the pixel sizes in WriteText come
        // out as points.
        pdf.setResolution(72);
        QPainter painter(&pdf);
        WriteText(pdf, painter, {"Contract page one", "Parties and terms"});
        pdf.newPage();
        WriteText(pdf, painter, {"Contract page two", "Signatures"});
    }

    TForm1 form(settingsDir.toStdString());
    form.show();
    // An unset variable gives a null pointer, which fromUtf8 turns into an empty string, so the
    // field is then just empty.
    form.Edit_Api_Key->setText(QString::fromUtf8(std::getenv("PELLAVINE_API_KEY")));
    form.Edit_Secret_Key->setText(QString::fromUtf8(std::getenv("PELLAVINE_SECRET_KEY")));
    Quiet quiet;
    // Installed before the start button is clicked, so that no message of the run opens a dialog
    // and holds up the loop below.
    pv::SetMessageSink(&quiet);
    BatchWindow* window = form.OpenBatchWindow(files);
    window->resize(700, 400);
    window->Button_start->click();
    QEventLoop loop;
    QTimer poll;
    // The timer first fires inside loop.exec(), so a run that is over before the loop starts still
    // ends it; a quit() called before exec() would have no effect.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!window->Running()) {
            loop.quit();
        }
    });
    poll.start(50);
    loop.exec();
    // Handles the updates still pending from the end of the run, so that the image shows the final
    // state.
    QApplication::processEvents();
    const bool saved = window->grab().save(out);
    // The sink is a local object, so it is taken out before it goes out of scope.
    pv::SetMessageSink(nullptr);
    return saved ? 0 : 1;
}

}  // namespace

// argv[1] is the image to write and argv[2] picks what to show. The exit status is 0 when the
// image was saved, 2 when no argument was given and 1 for other failures. An option with too few
// arguments, such as --picture-window without its answer, matches no branch and ends up at the
// bottom as a display name to look up.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pv_screenshot <out.png> [<display name>]\n");
        return 2;
    }
    // The pictures never show the keys that whoever renders them keeps in a keyring.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pellavine-screenshot-bus");
    // A count of 1 shows the application only the program's name, so it does not take the options
    // read below for its own.
    int qtArgc = 1;
    Application app(qtArgc, argv);
    if (argc > 3 && QString::fromUtf8(argv[2]) == QStringLiteral("--batch")) {
        return BatchScreenshot(QString::fromUtf8(argv[1]), QString::fromUtf8(argv[3]));
    }
    // A fresh folder for the settings keeps those of the person running the program out of the
    // images. It is declared before the form and so outlives it.
    QTemporaryDir dir;
    TForm1 form(dir.path().toStdString());
    form.show();
    if (argc > 2 && QString::fromUtf8(argv[2]) == QStringLiteral("--open-file-dialog")) {
        // A folder with a few pictures and a file that the filter hides.
        const QDir pictures(dir.filePath(QStringLiteral("图片")));
        QDir(dir.path()).mkpath(QStringLiteral("图片/扫描"));
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::white);
        // QImage::save picks the format from the suffix, so each file really is of the type its
        // name claims.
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
        // The run holds the picture as a request would carry it: base64, then percent-encoded, so
        // that "a+b=" becomes "a%2Bb%3D".
        run->imageParameter = QUrl::toPercentEncoding(picture.readAll().toBase64()).toStdString();
        run->answer = answer.readAll().toStdString();
        pv::ResultPictureWindow window(&form);
        window.resize(720, 330);
        window.show();
        window.ShowRun(run);
        QApplication::processEvents();
        const auto& boxes = window.Boxes().boxes;
        // With fewer than two boxes nothing is dragged, and the window is saved without a
        // selection.
        if (boxes.size() > 1) {
            const pv::BoxRect& b = boxes[1].bounds;
            // The drag runs slightly downwards across the box. With left 100, right 400, top 50
            // and bottom 90 the middle is 70, and the mouse goes from (120, 65) to (370, 75).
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
        // Set up before WaitForCall, which does not return until the worker ends. The extra 300 ms
        // give the window time to appear after its delay.
        QTimer::singleShot(pv::kWaitWindowDelayMs + 300, [&] {
            if (auto* wait = form.findChild<QDialog*>(QStringLiteral("TWaitDialog"))) {
                saved = wait->grab().save(QString::fromUtf8(argv[1]));
                // Rejecting the dialog cancels the call; the worker below loops until then, so
                // WaitForCall would otherwise not come back.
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
    if (argc > 2 && QString::fromUtf8(argv[2]) == QStringLiteral("--capture-overlay")) {
        // A desktop with the window and a note on it, the note being selected.
        QImage desktop(1000, 640, QImage::Format_RGB32);
        QPainter painter(&desktop);
        painter.fillRect(desktop.rect(), QColor(58, 110, 165));
        painter.drawPixmap(20, 20, form.grab());
        const QRect note(600, 230, 360, 150);
        painter.fillRect(note, Qt::white);
        QFont font(QStringLiteral("WenQuanYi Micro Hei"));
        font.setPixelSize(28);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(note.adjusted(20, 20, -20, -20), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("欢迎使用文字识别\nHello Pellavine OCR"));
        painter.end();
        pv::CaptureOverlay overlay(desktop, desktop.rect());
        overlay.show();
        // As in a real drag, a move names no button as the changed one but reports the left button
        // as held. No release is sent, so the image shows the drag still under way.
        const auto mouse = [&](QEvent::Type type, QPoint at) {
            QMouseEvent event(type, at, overlay.mapToGlobal(at),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&overlay, &event);
        };
        // The selection leaves 8 pixels around the note: it goes from (592, 222) to (967, 387), as
        // QRect's bottomRight is (959, 379) here.
        mouse(QEvent::MouseButtonPress, note.topLeft() - QPoint(8, 8));
        mouse(QEvent::MouseMove, note.bottomRight() + QPoint(8, 8));
        QApplication::processEvents();
        return overlay.grab().save(QString::fromUtf8(argv[1])) ? 0 : 1;
    }
    if (argc > 2) {
        const int index = form.ComboBox_RequestType->findText(QString::fromUtf8(argv[2]));
        if (index < 0) {
            std::fprintf(stderr, "no entry %s\n", argv[2]);
            return 1;
        }
        form.ComboBox_RequestType->setCurrentIndex(index);
        // Setting the index from code does not emit the activated signal of a user's choice, so
        // the handler is called directly.
        form.ComboBox_RequestTypeSelect(form.ComboBox_RequestType);
    }
    QApplication::processEvents();
    return form.grab().save(QString::fromUtf8(argv[1])) ? 0 : 1;
}
