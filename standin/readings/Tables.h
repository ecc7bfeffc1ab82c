#pragma once
// Ruled tables: the grid and its merged cells from the rules found on a picture, and the
// text lines around the tables.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standin/api/Recognition.h"
#include "standin/readings/Lines.h"

namespace standin {

// A picture of one bit a pixel, row by row: the rules of one direction.
struct Mask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> on;  // width * height, 1 where the rule is
    bool At(int x, int y) const {
        return on[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)] != 0;
    }
};

// A cell in grid positions.
struct GridCell {
    int row = 0;
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;
    bool operator==(const GridCell&) const = default;
};

struct Grid {
    std::vector<int> xs;          // the vertical rules' middles, left to right
    std::vector<int> ys;          // the horizontal rules' middles, top to bottom
    int thickness = 1;            // of the thickest rule
    std::vector<GridCell> cells;  // row by row, each once at its top-left position
};

// The grid drawn by the horizontal and the vertical rules of one table (masks of the same
// size, long runs only). A rule is a band of rows (columns) that holds a run at least a
// twelfth of the table wide (high). Two grid cells side by side are one merged cell where
// the rule between them is missing along most of their common side. Nothing when the rules
// do not make at least two cells.
std::optional<Grid> FindGrid(const Mask& horizontal, const Mask& vertical);

// A cell's lines as one text: lines one after the other, a blank between them unless both
// sides are Chinese or Japanese characters.
std::string CellWords(const std::vector<Line>& lines);

// The lines above and below each table (tables top to bottom): a line between two tables
// goes to the nearer one, a line beside a table to the table's header when its middle is
// in the upper half. Index for index with tables.
struct AroundTable {
    std::vector<Line> header;
    std::vector<Line> footer;
};
std::vector<AroundTable> LinesAround(const std::vector<Box>& tables,
                                     const std::vector<Line>& lines);

}  // namespace standin
