#pragma once
// Ruled tables as people photograph or scan them for 表格文字识别: Chinese and numbers,
// merged cells, a line above and below. Each comes with its grid, as a reading should give
// it, for the tests and the benchmark.

#include <QByteArray>
#include <QImage>
#include <span>
#include <string_view>
#include <vector>

namespace standin {

struct SampleCell {
    int row = 0;  // the top-left grid position
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;
    std::string_view text;  // lines parted by "\n"; empty for an empty cell
};

struct SampleTable {
    int rows = 0;
    int columns = 0;
    std::span<const SampleCell> cells;  // row by row, each once
    std::string_view header;            // the line above the table; may be empty
    std::string_view footer;            // the line below it; may be empty
};

// A purchase list: a title cell across all columns, a note across two rows (two lines of
// text), a total across three columns, empty cells.
const SampleTable& PurchaseTable();
// A small stock list without merged cells.
const SampleTable& StockTable();

// The tables one below the other on a white page, each with its header and footer, text
// pixelSize pixels high, rules two pixels wide. Needs a QGuiApplication (the offscreen
// platform does).
QImage RenderTables(const std::vector<const SampleTable*>& tables, int pixelSize = 30);

// PurchaseTable's page photographed with a phone (turned a few degrees, uneven light,
// slightly blurred, noisy), JPEG at 72 dpi.
QByteArray TablePhotoJpeg();

}  // namespace standin
