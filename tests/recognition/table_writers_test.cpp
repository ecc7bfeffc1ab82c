// The tables written out: CSV and tab-separated bytes, the HTML table, and the XLSX workbook
// read back (its sheets, cells and merged ranges).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recognition/AnswerTables.h"
#include "recognition/TableText.h"
#include "recognition/TableWorkbook.h"
#include "support/TempDir.h"
#include "support/XlsxReader.h"

namespace {

using testing::ElementsAre;

// 采购清单
// A,1        A,1   "hi"↵there    one cell over two columns, one over two rows
// (empty)    d     "hi"↵there
// e          <f&>  g
// 合计: 3
// and a second table without lines: x y.
std::vector<pv::AnswerTable> Tables() {
    pv::AnswerTable first;
    first.header = {"采购清单"};
    first.footer = {"合计: 3"};
    first.rows = 3;
    first.columns = 3;
    // The numbers of a cell are its row, its column, the rows it covers and the columns it covers:
    // {0, 0, 1, 2} fills columns 0 and 1 of row 0, and {0, 2, 2, 1} fills column 2 of rows 0 and
    // 1. A covered position such as row 1, column 2 has no cell of its own.
    first.cells = {{0, 0, 1, 2, "A,1"}, {0, 2, 2, 1, "say \"hi\"\nthere"},
                   {1, 0, 1, 1, ""},    {1, 1, 1, 1, "d"},
                   {2, 0, 1, 1, "e"},   {2, 1, 1, 1, "<f&>"},
                   {2, 2, 1, 1, "g"}};
    // No header and no footer here, so the writers must add no line for them.
    pv::AnswerTable second;
    second.rows = 1;
    second.columns = 2;
    second.cells = {{0, 0, 1, 1, "x"}, {0, 1, 1, 1, "y"}};
    return {first, second};
}

// Covered positions become empty fields, which keeps three fields in each row of the first table.
// Rows end in CR LF, but the line break inside a quoted cell stays a bare LF. An empty line parts
// the tables.
TEST(TableText, CsvWithByteOrderMarkQuotingAndCrLf) {
    EXPECT_EQ(pv::TablesAsCsv(Tables()),
              "\xEF\xBB\xBF"
              "采购清单\r\n"
              "\"A,1\",,\"say \"\"hi\"\"\nthere\"\r\n"
              ",d,\r\n"
              "e,<f&>,g\r\n"
              "合计: 3\r\n"
              "\r\n"
              "x,y\r\n");
}

// Unlike the CSV there is no byte order mark and rows end in a bare LF. A,1 needs no quotes, as
// the comma parts nothing here, but the cell with quotes and a line break still gets them.
TEST(TableText, TabSeparatedForTheClipboard) {
    EXPECT_EQ(pv::TablesAsTsv(Tables()),
              "采购清单\n"
              "A,1\t\t\"say \"\"hi\"\"\nthere\"\n"
              "\td\t\n"
              "e\t<f&>\tg\n"
              "合计: 3\n"
              "\n"
              "x\ty\n");
}

// A covered position gets no td, since the span already fills it: the second row has two td for
// three columns. An empty cell does get one.
TEST(TableText, HtmlWithSpansAndEscapes) {
    EXPECT_EQ(pv::TablesAsHtml(Tables()),
              "<html><head><meta charset=\"utf-8\"></head><body>\n"
              "<p>采购清单</p>\n"
              "<table border=\"1\">\n"
              "<tr><td colspan=\"2\">A,1</td><td rowspan=\"2\">say &quot;hi&quot;<br>there</td>"
              "</tr>\n"
              "<tr><td></td><td>d</td></tr>\n"
              "<tr><td>e</td><td>&lt;f&amp;&gt;</td><td>g</td></tr>\n"
              "</table>\n"
              "<p>合计: 3</p>\n"
              "<table border=\"1\">\n"
              "<tr><td>x</td><td>y</td></tr>\n"
              "</table>\n"
              "</body></html>\n");
}

// Row 1 holds only b, as big covers its other two columns. Row 2 has no cells at columns 0 and 1
// and nothing covers them, so two empty td are needed to keep c in the third column.
TEST(TableText, HtmlRowsUnderACellOverSeveralRowsAndColumns) {
    pv::AnswerTable t;
    t.rows = 3;
    t.columns = 3;
    t.cells = {{0, 0, 1, 1, "a"}, {0, 1, 2, 2, "big"}, {1, 0, 1, 1, "b"}, {2, 2, 1, 1, "c"}};
    EXPECT_THAT(pv::TablesAsHtml(std::vector{t}),
                testing::HasSubstr("<tr><td>a</td><td rowspan=\"2\" colspan=\"2\">big</td></tr>\n"
                                   "<tr><td>b</td></tr>\n"
                                   "<tr><td></td><td></td><td>c</td></tr>\n"));
}

TEST(TableWorkbook, SheetsCellsAndMergedRanges) {
    std::vector<pv::AnswerTable> tables = Tables();
    // Longer than a cell holds: cut at 32767 characters.
    tables[1].cells[1].text.clear();
    // One character more than fits. Each takes 3 bytes in UTF-8, so the size expected below is
    // 32767 times 3, which also shows that the cut counts characters and not bytes.
    for (int i = 0; i < 32768; ++i) {
        tables[1].cells[1].text += "表";
    }
    const pvtest::TempDir dir;
    const std::filesystem::path file = dir.Write("tables.xlsx", pv::TablesAsXlsx(tables));

    EXPECT_THAT(pvtest::XlsxSheetNames(file), ElementsAre("表1", "表2"));
    const pvtest::XlsxSheet first = pvtest::ReadXlsxSheet(file, 1);
    // The header takes row 1, so table row 0 lands in sheet row 2 and the footer in row 5. The
    // whole map is compared: the empty cell A3 and the covered B2 and C3 must not turn up with
    // text.
    EXPECT_EQ(first.cells, (std::map<std::string, std::string>{{"A1", "采购清单"},
                                                               {"A2", "A,1"},
                                                               {"C2", "say \"hi\"\nthere"},
                                                               {"B3", "d"},
                                                               {"A4", "e"},
                                                               {"B4", "<f&>"},
                                                               {"C4", "g"},
                                                               {"A5", "合计: 3"}}));
    // The same shift by one row turns the cell {0, 0, 1, 2} into A2:B2 and {0, 2, 2, 1} into
    // C2:C3.
    EXPECT_THAT(first.merged, ElementsAre("A2:B2", "C2:C3"));
    const pvtest::XlsxSheet second = pvtest::ReadXlsxSheet(file, 2);
    EXPECT_EQ(second.cells.at("A1"), "x");
    EXPECT_EQ(second.cells.at("B1").size(), 32767U * 3);
    EXPECT_TRUE(second.merged.empty());
}

}  // namespace
