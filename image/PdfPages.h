#pragma once
// The pages of a PDF as pictures, through Poppler's Qt 6 binding. QtGui, never Widgets.

#include <QImage>
#include <filesystem>
#include <stdexcept>

namespace pv {

// The file's name ends in .pdf, in any letter case.
bool IsPdfFileName(const std::filesystem::path& file);

// The PDF cannot be read, or it is locked by a password; what() names the file and why.
class PdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The resolution pages are rendered at: enough for small print, within the service's sides
// for an A4 page.
inline constexpr double kPdfDpi = 300;

// The number of pages. Throws PdfError.
int PdfPageCount(const std::filesystem::path& file);

// Page `page` (1 for the first) rendered at dpi on white. Throws PdfError.
QImage RenderPdfPage(const std::filesystem::path& file, int page, double dpi = kPdfDpi);

}  // namespace pv
