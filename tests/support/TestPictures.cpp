/*
 * Writes small image and PDF files with Qt, making the target's folders first; only the PDF path
 * needs an application object, because it lays out text.
 */
#include "support/TestPictures.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <stdexcept>

namespace pvtest {

namespace {

QString Q(const std::filesystem::path& file) {
    return QString::fromStdString(file.string());
}

void NeedGuiApp() {
    // An instance that already exists is used; otherwise one is made here and kept until the
    // process exits.
    if (QGuiApplication::instance() != nullptr) {
        return;
    }
    // QGuiApplication keeps referring to argc and argv after its constructor, so they must live as
    // long as it does.
    static int argc = 1;
    static char name[] = "pellavine-test";
    static char* argv[] = {name, nullptr};
    static const QGuiApplication app(argc, argv);
}

}  // namespace

std::filesystem::path WritePicture(const std::filesystem::path& file, const char* format) {
    std::filesystem::create_directories(file.parent_path());
    QImage picture(64, 32, QImage::Format_RGB32);
    picture.fill(Qt::white);
    if (!picture.save(Q(file), format)) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return file;
}

std::filesystem::path WritePdf(const std::filesystem::path& file, int pages) {
    NeedGuiApp();
    std::filesystem::create_directories(file.parent_path());
    QPdfWriter writer(Q(file));
    writer.setResolution(72);
    // Declared after the writer and so destroyed before it; the PDF is finished only when this
    // function returns.
    QPainter painter(&writer);
    for (int page = 1; page <= pages; ++page) {
        // The writer starts with a page open, so three pages take two newPage calls.
        if (page > 1) {
            writer.newPage();
        }
        painter.drawText(100, 100, QStringLiteral("Page %1").arg(page));
    }
    return file;
}

}  // namespace pvtest
