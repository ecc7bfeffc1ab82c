#include "image/PdfPages.h"

#include <poppler-qt6.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>
#include <mutex>
#include <string>

namespace pv {

namespace {

std::string Named(const std::filesystem::path& file, const char* why) {
    return file.string() + ": " + why;
}

// Poppler prints its parser's complaints on stderr; a broken file is reported as PdfError
// instead, and the command line's stderr is for its own progress.
void QuietPoppler() {
    static const bool quiet = [] {
        Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
        return true;
    }();
    (void)quiet;
}

// Poppler sets up state that all documents share (its sRGB colour profile) the first time a
// page is drawn, without a lock: two batch workers drawing their first pages at once race
// on it. Documents are opened and drawn one at a time.
std::mutex& PopplerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<Poppler::Document> Open(const std::filesystem::path& file) {
    QuietPoppler();
    std::unique_ptr<Poppler::Document> doc =
        Poppler::Document::load(QFile::decodeName(QByteArray::fromStdString(file.string())));
    if (!doc) {
        throw PdfError(Named(file, "not a readable PDF file"));
    }
    if (doc->isLocked()) {
        throw PdfError(Named(file, "the PDF is protected by a password"));
    }
    return doc;
}

}  // namespace

bool IsPdfFileName(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return ext == ".pdf";
}

int PdfPageCount(const std::filesystem::path& file) {
    const std::lock_guard lock(PopplerMutex());
    return Open(file)->numPages();
}

QImage RenderPdfPage(const std::filesystem::path& file, int page, double dpi) {
    const std::lock_guard lock(PopplerMutex());
    const std::unique_ptr<Poppler::Document> doc = Open(file);
    if (page < 1 || page > doc->numPages()) {
        throw PdfError(Named(file, "no such page"));
    }
    // Smooth text and lines: the recognition reads glyph edges.
    doc->setRenderHint(Poppler::Document::Antialiasing);
    doc->setRenderHint(Poppler::Document::TextAntialiasing);
    doc->setPaperColor(Qt::white);
    const std::unique_ptr<Poppler::Page> p = doc->page(page - 1);
    if (!p) {
        throw PdfError(Named(file, "a page cannot be read"));
    }
    QImage image = p->renderToImage(dpi, dpi);
    if (image.isNull()) {
        throw PdfError(Named(file, "a page cannot be rendered"));
    }
    return image;
}

}  // namespace pv
