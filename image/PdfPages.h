#pragma once
// The pages of a PDF as pictures, through Poppler's Qt 6 binding. QtGui, never Widgets.

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace Poppler {
class Document;
}

namespace pv {

// The file's name ends in .pdf, in any letter case.
bool IsPdfFileName(const std::filesystem::path& file);

// The PDF cannot be read, or it is locked by a password; what() names the file and why.
class PdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One page cannot be drawn (Poppler cannot read it or allocate its picture); the others may
// be fine. what() names the file and the page, in English; a window may word it its own way.
class PdfPageError : public PdfError {
public:
    PdfPageError(const std::filesystem::path& file, int page);
    int Page() const { return page_; }

private:
    int page_;
};

// The resolution pages are rendered at: enough for small print, within the service's sides
// for an A4 page.
inline constexpr double kPdfDpi = 300;

// The resolution a page of that size (in points) is drawn at: dpi, or less where that would
// give a side over the service's longest (kLongestSide), which also bounds a page's pixels
// at 64 MiB however large its box claims to be. 0 for a size that is not a size.
double PdfPageDpi(QSizeF points, double dpi = kPdfDpi);

// An open PDF whose pages are drawn one after another without reading the file again:
// opening it for every page would cost time in proportion to its pages. Safe to share
// between threads (Poppler's work is done one call at a time).
class PdfDocument {
public:
    // Throws PdfError.
    explicit PdfDocument(const std::filesystem::path& file);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;
    PdfDocument(PdfDocument&&) = delete;
    PdfDocument& operator=(PdfDocument&&) = delete;

    int PageCount() const;
    // Page `page` (1 for the first) on white, at PdfPageDpi(its size, dpi). Throws
    // PdfPageError when the page cannot be drawn, PdfError when there is no such page.
    QImage Render(int page, double dpi = kPdfDpi) const;
    // The size in pixels Render gives that page, without drawing it. Throws as Render.
    QSize RenderedSize(int page, double dpi = kPdfDpi) const;

private:
    std::filesystem::path file_;
    std::unique_ptr<Poppler::Document> doc_;
};

// The PDFs of one run, each opened once while its pages are drawn: the few used last stay
// open. Safe to share between threads.
class PdfDocuments {
public:
    // As PdfDocument::Render; throws PdfError when the file cannot be opened.
    QImage Render(const std::filesystem::path& file, int page, double dpi = kPdfDpi);
    // As PdfDocument::RenderedSize.
    QSize RenderedSize(const std::filesystem::path& file, int page, double dpi = kPdfDpi);

private:
    // The open document of that file, opened when it is not.
    std::shared_ptr<const PdfDocument> Open(const std::filesystem::path& file);
    // The entry of that file, made the most recently used; null when it is not open.
    std::shared_ptr<const PdfDocument> Find(const std::filesystem::path& file);

    static constexpr std::size_t kOpenAtOnce = 4;
    std::mutex mutex_;
    std::list<std::pair<std::filesystem::path, std::shared_ptr<const PdfDocument>>> open_;
};

// The number of pages. Throws PdfError.
int PdfPageCount(const std::filesystem::path& file);

// Page `page` (1 for the first) of a file opened for this page alone; as PdfDocument::Render.
QImage RenderPdfPage(const std::filesystem::path& file, int page, double dpi = kPdfDpi);

}  // namespace pv
