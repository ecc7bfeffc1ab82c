#pragma once
// The tables of a table answer ("forms_result" of 表格文字识别): each table's lines above and
// below it and its grid of cells, merged cells with their spans. Plain data that the
// writers (recognition/TableText.h, recognition/TableWorkbook.h) turn into files and
// clipboard text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace json {
struct Value;
}

namespace pv {

// The largest grid kept. Cells that start beyond it are ignored and spans end at its edge:
// no real table comes near, and a broken answer cannot make a spreadsheet of any size.
inline constexpr std::size_t kMaxTableRows = 10000;
inline constexpr std::size_t kMaxTableColumns = 1000;

struct TableCell {
    std::size_t row = 0;  // the top-left grid position, counted from 0
    std::size_t column = 0;
    std::size_t rowSpan = 1;  // the grid rows and columns it covers, at least 1 each
    std::size_t columnSpan = 1;
    std::string text;  // valid UTF-8; may hold line breaks
    bool operator==(const TableCell&) const = default;
};

struct AnswerTable {
    std::vector<std::string> header;  // the lines above the table, in answer order
    std::vector<std::string> footer;  // the lines below it
    std::size_t rows = 0;             // the grid's extent: every cell lies inside it
    std::size_t columns = 0;
    std::vector<TableCell> cells;  // by top-left position, row by row; no two overlap
};

// The tables of an answer, one per element of "forms_result" that has at least one usable
// cell in its "body"; none for an error answer, for text that is not JSON and for answers
// of other kinds.
//
// A cell's "row" and "column" are either its top-left grid position (a number), or the
// list of every index it covers (an array). With numbers, a merged cell's span comes from
// its corners ("vertexes_location") against the grid that the other cells draw: it covers
// a further column when its right edge passes that column's middle (the column's left
// edge, where its cells begin, to the nearest right edge of a cell that begins there), and
// likewise rows with the bottom edge; it never reaches a position where another cell of
// its row (or column) begins. Without usable corners a cell covers one position.
//
// A broken answer never fails: cells without a usable row or column (missing, negative,
// not a whole number, beyond the largest grid) are ignored, and so is a cell that overlaps
// one that came before it. Texts that are not UTF-8 get U+FFFD for each byte that is not.
std::vector<AnswerTable> FindTables(const json::Value& answer);
// The same for the text of an answer (raw or its display form).
std::vector<AnswerTable> FindTables(std::string_view answer);

}  // namespace pv
