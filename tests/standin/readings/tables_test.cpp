// The grid of a ruled table from its rules, and the lines around tables.

#include <gtest/gtest.h>

#include <ostream>

#include "standin/readings/Tables.h"

namespace standin {

// Found by the test's printer beside GridCell.
void PrintTo(const GridCell& c, std::ostream* out) {
    *out << "(" << c.row << "," << c.column << " " << c.rowSpan << "x" << c.columnSpan << ")";
}

namespace {

// Rules drawn on two masks: horizontal ones (y, x0, x1) and vertical ones (x, y0, y1),
// three pixels thick.
struct Rules {
    Mask horizontal;
    Mask vertical;
    Rules(int width, int height) {
        horizontal = Mask{width, height, std::vector<std::uint8_t>(std::size_t(width) * height)};
        vertical = horizontal;
    }
    Rules& Across(int y, int x0, int x1) {
        for (int yy = y - 1; yy <= y + 1; ++yy) {
            for (int x = x0; x <= x1; ++x) {
                horizontal.on[std::size_t(yy) * horizontal.width + x] = 1;
            }
        }
        return *this;
    }
    Rules& Down(int x, int y0, int y1) {
        for (int y = y0; y <= y1; ++y) {
            for (int xx = x - 1; xx <= x + 1; ++xx) {
                vertical.on[std::size_t(y) * vertical.width + xx] = 1;
            }
        }
        return *this;
    }
};

// Rows at 10, 60, 110, 160 and columns at 10, 110, 210, 310 of a 320 × 170 mask: the outer
// frame always, the inner rules as each case draws them.
Rules Frame() {
    Rules r(320, 170);
    r.Across(10, 10, 310).Across(160, 10, 310).Down(10, 10, 160).Down(310, 10, 160);
    return r;
}

TEST(StandinTables, CellsFromRulesWithMergedCellsWhereARuleIsMissing) {
    struct Case {
        const char* name;
        Rules rules;
        std::vector<GridCell> cells;
    };
    std::vector<Case> cases;
    {
        Rules r = Frame();
        r.Across(60, 10, 310).Across(110, 10, 310).Down(110, 10, 160).Down(210, 10, 160);
        std::vector<GridCell> all;
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                all.push_back({row, column, 1, 1});
            }
        }
        cases.push_back({"full grid", r, all});
    }
    {
        // A title across the top row; a total across the first two columns of the last.
        Rules r = Frame();
        r.Across(60, 10, 310).Across(110, 10, 310).Down(110, 60, 110).Down(210, 60, 160);
        cases.push_back(
            {"title and total",
             r,
             {{0, 0, 1, 3}, {1, 0, 1, 1}, {1, 1, 1, 1}, {1, 2, 1, 1}, {2, 0, 1, 2}, {2, 2, 1, 1}}});
    }
    {
        // The last column's lower two cells are one: the rule at 110 stops short of it.
        Rules r = Frame();
        r.Across(60, 10, 310).Across(110, 10, 210).Down(110, 10, 160).Down(210, 10, 160);
        cases.push_back({"across two rows",
                         r,
                         {{0, 0, 1, 1},
                          {0, 1, 1, 1},
                          {0, 2, 1, 1},
                          {1, 0, 1, 1},
                          {1, 1, 1, 1},
                          {1, 2, 2, 1},
                          {2, 0, 1, 1},
                          {2, 1, 1, 1}}});
    }
    {
        // A rule with gaps, as a photo's thresholding leaves it, still parts two cells.
        Rules r = Frame();
        r.Across(60, 10, 130).Across(60, 150, 250).Across(60, 270, 310).Down(160, 10, 160);
        cases.push_back(
            {"broken rule", r, {{0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}}});
    }
    for (const Case& c : cases) {
        const auto grid = FindGrid(c.rules.horizontal, c.rules.vertical);
        ASSERT_TRUE(grid) << c.name;
        EXPECT_EQ(grid->cells, c.cells) << c.name;
        EXPECT_EQ(grid->xs.front(), 10) << c.name;
        EXPECT_EQ(grid->ys.back(), 160) << c.name;
    }
}

TEST(StandinTables, NoGridWithoutTwoCells) {
    Rules underline(320, 170);
    underline.Across(100, 10, 310);
    Rules box = Frame();
    Rules mismatched = Frame();
    mismatched.vertical.width = 10;
    for (const Rules* r : {&underline, &box, &mismatched}) {
        EXPECT_FALSE(FindGrid(r->horizontal, r->vertical));
    }
}

Line LineAt(std::string words, int top) {
    Line line;
    line.words = std::move(words);
    line.box = Box{20, top, 200, 20};
    return line;
}

TEST(StandinTables, LinesAroundGoToTheNearerTable) {
    const std::vector<Box> tables = {{10, 100, 300, 200}, {10, 500, 300, 100}};
    const auto around =
        LinesAround(tables, {LineAt("title", 50), LineAt("sum", 310), LineAt("next", 460),
                             LineAt("beside", 120), LineAt("end", 650)});
    ASSERT_EQ(around.size(), 2U);
    const auto words = [](const std::vector<Line>& lines) {
        std::vector<std::string> out;
        for (const Line& l : lines) {
            out.push_back(l.words);
        }
        return out;
    };
    EXPECT_EQ(words(around[0].header), (std::vector<std::string>{"title", "beside"}));
    EXPECT_EQ(words(around[0].footer), (std::vector<std::string>{"sum"}));
    EXPECT_EQ(words(around[1].header), (std::vector<std::string>{"next"}));
    EXPECT_EQ(words(around[1].footer), (std::vector<std::string>{"end"}));
    EXPECT_TRUE(LinesAround({}, {LineAt("alone", 10)}).empty());
}

TEST(StandinTables, CellWordsJoinLines) {
    EXPECT_EQ(CellWords({LineAt("急用", 0), LineAt("三楼", 30)}), "急用三楼");
    EXPECT_EQ(CellWords({LineAt("Total", 0), LineAt("1360.00", 30)}), "Total 1360.00");
    EXPECT_EQ(CellWords({}), "");
}

}  // namespace
}  // namespace standin
