/*
 * Finds the cells of a ruled table from two masks and sorts text into and around tables. FindGrid
 * counts the mask pixels of each row and column, and Bands and Middles turn the counts into rule
 * positions. Cells then grow from their top-left position, right and then down, wherever
 * VerticalRule or HorizontalRule finds no rule in the way. CellWords and LinesAround work on
 * recognised lines alone and need no grid.
 */
#include "standin/readings/Tables.h"

#include <algorithm>
#include <climits>

namespace standin {
namespace {

struct Band {
    int from = 0;  // first and last index, inclusive
    int to = 0;
};

// Runs of indices whose count reaches minCount; gaps of a pixel or two (a rule drawn a
// little askew, noise in a photo) do not part a band.
std::vector<Band> Bands(const std::vector<int>& counts, int minCount) {
    constexpr int kGap = 2;
    std::vector<Band> bands;
    for (int i = 0; i < static_cast<int>(counts.size()); ++i) {
        if (counts[static_cast<std::size_t>(i)] < minCount) {
            continue;
        }
        // Up to two missing indices are bridged: 10 and 13 fall in one band, 10 and 14 in two.
        if (!bands.empty() && i - bands.back().to <= kGap + 1) {
            bands.back().to = i;
        } else {
            bands.push_back({i, i});
        }
    }
    return bands;
}

// Whether a vertical rule near x runs along most of the rows from y0 to y1 (the middles
// of the rules above and below), looking reach pixels either side.
bool VerticalRule(const Mask& m, int x, int y0, int y1, int reach) {
    int inside = 0;
    int covered = 0;
    // The stretch within reach of the crossing rules is left out, so that pixels where rules meet
    // do not pass for a rule between them.
    for (int y = y0 + reach; y < y1 - reach; ++y) {
        ++inside;
        for (int xx = std::max(0, x - reach); xx <= std::min(m.width - 1, x + reach); ++xx) {
            if (m.At(xx, y)) {
                ++covered;
                break;
            }
        }
    }
    // Half the rows are enough: 10 of 20 is a rule, 9 is not. When y1 - y0 is at most 2 * reach no
    // row is left to judge, and the rule counts as present, so such thin cells are not merged.
    return inside == 0 || 2 * covered >= inside;
}

// VerticalRule with the axes exchanged: y is the rule's middle, and x0 and x1 are the middles of
// the rules left and right.
bool HorizontalRule(const Mask& m, int y, int x0, int x1, int reach) {
    int inside = 0;
    int covered = 0;
    for (int x = x0 + reach; x < x1 - reach; ++x) {
        ++inside;
        for (int yy = std::max(0, y - reach); yy <= std::min(m.height - 1, y + reach); ++yy) {
            if (m.At(x, yy)) {
                ++covered;
                break;
            }
        }
    }
    return inside == 0 || 2 * covered >= inside;
}

// thickness is only ever raised, so one variable passed through several calls ends as the maximum
// of them all. A band from 10 to 13 gives the middle 11 and a thickness of 4.
std::vector<int> Middles(const std::vector<Band>& bands, int& thickness) {
    std::vector<int> middles;
    for (const Band& b : bands) {
        middles.push_back((b.from + b.to) / 2);
        thickness = std::max(thickness, b.to - b.from + 1);
    }
    return middles;
}

// Besides Han: CJK punctuation and kana (U+3000 to U+30FF), and the half-width and full-width
// forms.
bool Unspaced(char32_t c) {
    return IsHan(c) || (c >= 0x3000 && c <= 0x30FF) || (c >= 0xFF00 && c <= 0xFFEF);
}

}  // namespace

std::optional<Grid> FindGrid(const Mask& horizontal, const Mask& vertical) {
    if (horizontal.width != vertical.width || horizontal.height != vertical.height ||
        horizontal.width <= 0 || horizontal.height <= 0) {
        return std::nullopt;
    }
    const int width = horizontal.width;
    const int height = horizontal.height;
    std::vector<int> perRow(static_cast<std::size_t>(height), 0);
    std::vector<int> perColumn(static_cast<std::size_t>(width), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            perRow[static_cast<std::size_t>(y)] += horizontal.At(x, y) ? 1 : 0;
            perColumn[static_cast<std::size_t>(x)] += vertical.At(x, y) ? 1 : 0;
        }
    }
    Grid grid;
    // All pixels of a row count together, so a rule broken into pieces still reaches the minimum.
    // A table 600 pixels wide asks for 50; the floor of 2 matters only for tiny masks.
    grid.ys = Middles(Bands(perRow, std::max(2, width / 12)), grid.thickness);
    grid.xs = Middles(Bands(perColumn, std::max(2, height / 12)), grid.thickness);
    if (grid.xs.size() < 2 || grid.ys.size() < 2) {
        return std::nullopt;
    }
    // n rules bound n - 1 rows or columns; the check above makes both counts at least 1.
    const int rows = static_cast<int>(grid.ys.size()) - 1;
    const int columns = static_cast<int>(grid.xs.size()) - 1;
    // Rules of a photo are not quite straight: look a little beyond their thickness.
    const int reach = grid.thickness + 3;
    const auto xAt = [&](int c) { return grid.xs[static_cast<std::size_t>(c)]; };
    const auto yAt = [&](int r) { return grid.ys[static_cast<std::size_t>(r)]; };
    // Rule between grid cell (r, c) and the one to its right, and the one below it.
    const auto ruleRight = [&](int r, int c) {
        return VerticalRule(vertical, xAt(c + 1), yAt(r), yAt(r + 1), reach);
    };
    const auto ruleBelow = [&](int r, int c) {
        return HorizontalRule(horizontal, yAt(r + 1), xAt(c), xAt(c + 1), reach);
    };

    std::vector<bool> taken(static_cast<std::size_t>(rows * columns), false);
    const auto takenAt = [&](int r, int c) {
        return taken[static_cast<std::size_t>(r * columns + c)];
    };
    // Going row by row, the first position not yet taken is the top-left one of its cell, which
    // gives cells their order.
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (takenAt(r, c)) {
                continue;
            }
            GridCell cell{r, c, 1, 1};
            // The width is settled on the cell's top row alone and stays fixed while the cell
            // grows down, so a cell is a rectangle even where the missing rules form another
            // shape.
            while (c + cell.columnSpan < columns && !takenAt(r, c + cell.columnSpan) &&
                   !ruleRight(r, c + cell.columnSpan - 1)) {
                ++cell.columnSpan;
            }
            // Down while no rule closes any column of the cell and nothing below is taken.
            while (r + cell.rowSpan < rows) {
                const int below = r + cell.rowSpan;
                bool open = true;
                // One closed or taken column stops the whole cell. The rule tested lies at
                // ys[below], between the row last added and the next one.
                for (int k = c; k < c + cell.columnSpan && open; ++k) {
                    open = !takenAt(below, k) && !ruleBelow(below - 1, k);
                }
                if (!open) {
                    break;
                }
                ++cell.rowSpan;
            }
            // Marked over its full extent, so that later positions neither start a cell here nor
            // grow into it.
            for (int rr = r; rr < r + cell.rowSpan; ++rr) {
                for (int cc = c; cc < c + cell.columnSpan; ++cc) {
                    taken[static_cast<std::size_t>(rr * columns + cc)] = true;
                }
            }
            grid.cells.push_back(cell);
        }
    }
    // A frame with no rule inside it yields a single cell and is not taken for a table.
    if (grid.cells.size() < 2) {
        return std::nullopt;
    }
    return grid;
}

std::string CellWords(const std::vector<Line>& lines) {
    std::string words;
    for (const Line& line : lines) {
        // Skipping empty lines avoids doubled blanks and ensures that front() below has a
        // character to read.
        if (line.words.empty()) {
            continue;
        }
        if (!words.empty()) {
            const auto before = CodePoints(words);
            const auto after = CodePoints(line.words);
            if (!(Unspaced(before.back()) && Unspaced(after.front()))) {
                words += ' ';
            }
        }
        words += line.words;
    }
    return words;
}

std::vector<AroundTable> LinesAround(const std::vector<Box>& tables,
                                     const std::vector<Line>& lines) {
    std::vector<AroundTable> around(tables.size());
    for (const Line& line : lines) {
        const int middle = line.box.top + line.box.height / 2;
        // tables.size() stands for no table yet; it remains only when there are no tables, and
        // then the line is dropped.
        std::size_t best = tables.size();
        bool bestHeader = false;
        int bestDistance = INT_MAX;
        for (std::size_t i = 0; i < tables.size(); ++i) {
            const int top = tables[i].top;
            const int bottom = tables[i].top + tables[i].height;
            bool header = false;
            int distance = 0;
            // The line's middle chooses the side, but the distance runs from edge to edge.
            if (middle < top) {
                header = true;
                distance = top - (line.box.top + line.box.height);
            } else if (middle > bottom) {
                distance = line.box.top - bottom;
            } else {
                header = middle < (top + bottom) / 2;
            }
            // A line overlapping the table's edge would come out negative: top 80 and height 30
            // against a table starting at 100 gives -10, taken as 0. With tables at 0 to 100 and
            // 140 to 240, a line from 110 to 130 is 10 from both and goes to the second one's
            // header.
            distance = std::max(distance, 0);
            // Equally near: the header of the table below.
            if (distance < bestDistance || (distance == bestDistance && header)) {
                best = i;
                bestHeader = header;
                bestDistance = distance;
            }
        }
        if (best < tables.size()) {
            (bestHeader ? around[best].header : around[best].footer).push_back(line);
        }
    }
    return around;
}

}  // namespace standin
