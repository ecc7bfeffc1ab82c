#include "image/PdfPages.h"

#include <poppler-qt6.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cmath>
#include <string>

#include "image/PictureEncoding.h"

namespace pv {

namespace {

std::string Named(const std::filesystem::path& file, const std::string& why) {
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

// Poppler's size of a picture drawn at dpi: each side rounded, at least one pixel.
int Pixels(double points, double dpi) {
    return std::max(1, static_cast<int>(std::lround(points * dpi / 72)));
}

}  // namespace

PdfPageError::PdfPageError(const std::filesystem::path& file, int page)
    : PdfError(Named(file, "page " + std::to_string(page) + " cannot be drawn")), page_(page) {}

bool IsPdfFileName(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return ext == ".pdf";
}

double PdfPageDpi(QSizeF points, double dpi) {
    const double longest = std::max(points.width(), points.height());
    if (!std::isfinite(longest) || !(points.width() > 0) || !(points.height() > 0) || !(dpi > 0)) {
        return 0;
    }
    // A hair under the limit, so that Poppler's rounding stays within it.
    return std::min(dpi, (kLongestSide - 0.5) * 72 / longest);
}

PdfDocument::PdfDocument(const std::filesystem::path& file) : file_(file) {
    const std::lock_guard lock(PopplerMutex());
    QuietPoppler();
    // Held locally until it proves usable: one that throws goes while the lock is held.
    std::unique_ptr<Poppler::Document> doc =
        Poppler::Document::load(QFile::decodeName(QByteArray::fromStdString(file.string())));
    if (!doc) {
        throw PdfError(Named(file, "not a readable PDF file"));
    }
    if (doc->isLocked()) {
        throw PdfError(Named(file, "the PDF is protected by a password"));
    }
    // Smooth text and lines: the recognition reads glyph edges.
    doc->setRenderHint(Poppler::Document::Antialiasing);
    doc->setRenderHint(Poppler::Document::TextAntialiasing);
    doc->setPaperColor(Qt::white);
    doc_ = std::move(doc);
}

PdfDocument::~PdfDocument() {
    const std::lock_guard lock(PopplerMutex());
    doc_.reset();
}

int PdfDocument::PageCount() const {
    const std::lock_guard lock(PopplerMutex());
    return doc_->numPages();
}

QImage PdfDocument::Render(int page, double dpi) const {
    const std::lock_guard lock(PopplerMutex());
    if (page < 1 || page > doc_->numPages()) {
        throw PdfError(Named(file_, "no such page"));
    }
    const std::unique_ptr<Poppler::Page> p = doc_->page(page - 1);
    if (!p) {
        throw PdfPageError(file_, page);
    }
    // Drawn at the page's own size, a page of a few hundred bytes may ask for gigabytes;
    // Poppler then gives a 1x1 picture instead of failing. A picture of any other size than
    // the one asked for is such a failure.
    const QSizeF points = p->pageSizeF();
    const double at = PdfPageDpi(points, dpi);
    if (at <= 0) {
        throw PdfPageError(file_, page);
    }
    QImage image = p->renderToImage(at, at);
    if (image.isNull() || std::abs(image.width() - Pixels(points.width(), at)) > 1 ||
        std::abs(image.height() - Pixels(points.height(), at)) > 1) {
        throw PdfPageError(file_, page);
    }
    return image;
}

QSize PdfDocument::RenderedSize(int page, double dpi) const {
    const std::lock_guard lock(PopplerMutex());
    if (page < 1 || page > doc_->numPages()) {
        throw PdfError(Named(file_, "no such page"));
    }
    const std::unique_ptr<Poppler::Page> p = doc_->page(page - 1);
    if (!p) {
        throw PdfPageError(file_, page);
    }
    const QSizeF points = p->pageSizeF();
    const double at = PdfPageDpi(points, dpi);
    if (at <= 0) {
        throw PdfPageError(file_, page);
    }
    return {Pixels(points.width(), at), Pixels(points.height(), at)};
}

std::shared_ptr<const PdfDocument> PdfDocuments::Find(const std::filesystem::path& file) {
    const auto found =
        std::ranges::find(open_, file, [](const auto& entry) { return entry.first; });
    if (found == open_.end()) {
        return nullptr;
    }
    open_.splice(open_.begin(), open_, found);
    return open_.front().second;
}

std::shared_ptr<const PdfDocument> PdfDocuments::Open(const std::filesystem::path& file) {
    std::shared_ptr<const PdfDocument> doc;
    {
        const std::lock_guard lock(mutex_);
        doc = Find(file);
    }
    if (!doc) {
        // Opened outside the lock: other workers draw pages of the files already open.
        auto opened = std::make_shared<const PdfDocument>(file);
        const std::lock_guard lock(mutex_);
        doc = Find(file);  // another worker may have opened it meanwhile
        if (!doc) {
            open_.emplace_front(file, opened);
            if (open_.size() > kOpenAtOnce) {
                open_.pop_back();
            }
            doc = std::move(opened);
        }
    }
    return doc;
}

QImage PdfDocuments::Render(const std::filesystem::path& file, int page, double dpi) {
    return Open(file)->Render(page, dpi);
}

QSize PdfDocuments::RenderedSize(const std::filesystem::path& file, int page, double dpi) {
    return Open(file)->RenderedSize(page, dpi);
}

int PdfPageCount(const std::filesystem::path& file) {
    return PdfDocument(file).PageCount();
}

QImage RenderPdfPage(const std::filesystem::path& file, int page, double dpi) {
    return PdfDocument(file).Render(page, dpi);
}

}  // namespace pv
