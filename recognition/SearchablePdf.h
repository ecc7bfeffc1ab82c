#pragma once
// Searchable PDFs: the pages as they were, with the recognised words laid invisibly over
// them, so that the file can be searched, selected and copied. Qt's PDF writer draws the
// words (a CJK font embedded as a subset with its ToUnicode map, so that a copy gives the
// answer's characters); libqpdf lays them over the pages, untouched otherwise, and joins
// documents. QtGui, never Widgets: a QGuiApplication must exist (the fonts).

#include <QSize>
#include <QSizeF>
#include <QTransform>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "recognition/AnswerBoxes.h"

namespace pv {

// A PDF or picture cannot be read, or the document cannot be made; what() says why.
class SearchablePdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What was read on one page: the answer (raw or as displayed) and the size in pixels of the
// picture that was sent, which the answer's positions refer to. An empty answer, an error
// answer or one without positions leaves the page without text.
struct PageReading {
    std::string answer;
    QSize sent;
};

// A run of text of the layer over its box, in the upright frame of the picture sent.
struct LayerWord {
    std::string text;
    BoxRect box;
};

// The words of an answer's text layer, in reading order: each located line or field with
// its words; a line whose characters are located too ("chars") gives its words instead,
// split where a gap between two characters is wider than a third of the line's height,
// never between two CJK characters (a copy would get blanks between them).
std::vector<LayerWord> LayerWords(std::string_view answer);

// The answer's "direction" (0 upright; 1, 2, 3: the picture was turned a quarter, a half,
// three quarters anticlockwise and its positions are those of the picture set upright);
// 0 when absent or not one of these.
int AnswerDirection(std::string_view answer);

// From the upright frame of a picture of `sent` pixels whose answer says `direction`, to
// the points of a page of `page` size that shows the picture whole.
QTransform UprightToPage(int direction, QSize sent, QSizeF page);

// Adds a text layer to each page of a PDF whose reading has text (readings[0] the first
// page; pages without a reading get none) and returns the new document. Nothing else of
// the pages changes: no page is drawn again, its images, drawing and fonts stay as they
// are. Throws SearchablePdfError.
std::string SearchablePdfFromPdf(const std::filesystem::path& pdf,
                                 std::span<const PageReading> readings);

// A one-page PDF of a picture (the bytes of a JPEG, PNG or BMP file) with its text layer:
// the page is the picture at its declared resolution (96 dpi when it declares none); a
// JPEG's own bytes go in unchanged, other pictures losslessly. Throws SearchablePdfError.
std::string SearchablePdfFromPicture(std::string_view pictureBytes, const PageReading& reading);

// The pages of the documents, one after the other, in one PDF. Throws SearchablePdfError.
std::string JoinPdfs(std::span<const std::string> documents);

}  // namespace pv
