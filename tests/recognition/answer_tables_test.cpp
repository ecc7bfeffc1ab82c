// The tables of table answers: grids with merged cells given by corners or by index lists,
// the lines around them, and broken answers that lose cells but never fail.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recognition/AnswerTables.h"

namespace {

// A cell with its corners: columns 100 px wide and rows 40 px high, from (x0,y0) to (x1,y1)
// in those units; `jitter` moves the far corner by a few pixels as a real answer does.
std::string Cell(const std::string& row, const std::string& column, const std::string& words,
                 int x0, int y0, int x1, int y1, int jitter = 0) {
    const auto point = [](int x, int y) {
        return R"({"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + "}";
    };
    const int l = x0 * 100;
    const int t = y0 * 40;
    const int r = x1 * 100 + jitter;
    const int b = y1 * 40 - jitter;
    return R"({"row":)" + row + R"(,"column":)" + column + R"(,"words":")" + words +
           R"(","probability":0.9,"vertexes_location":[)" + point(l, t) + "," + point(r, t) + "," +
           point(r, b) + "," + point(l, b) + "]}";
}

std::string Form(const std::string& body, const std::string& around = "") {
    return R"({"body":[)" + body + "]" + around + R"(,"vertexes_location":[]})";
}

std::string Answer(const std::vector<std::string>& forms) {
    std::string list;
    for (const std::string& f : forms) {
        list += (list.empty() ? "" : ",") + f;
    }
    return R"({"log_id":1,"forms_result_num":)" + std::to_string(forms.size()) +
           R"(,"forms_result":[)" + list + "]}";
}

// The tables in one line each: header lines, "ROWSxCOLUMNS", each cell as
// "row,column+ROWSPANxCOLUMNSPAN=text" (spans only when merged), footer lines.
std::string Describe(const std::vector<pv::AnswerTable>& tables) {
    std::string out;
    for (const pv::AnswerTable& t : tables) {
        out += out.empty() ? "" : " | ";
        for (const std::string& line : t.header) {
            out += "^" + line + " ";
        }
        out += std::to_string(t.rows) + "x" + std::to_string(t.columns);
        for (const pv::TableCell& c : t.cells) {
            out += " " + std::to_string(c.row) + "," + std::to_string(c.column);
            if (c.rowSpan != 1 || c.columnSpan != 1) {
                out += "+" + std::to_string(c.rowSpan) + "x" + std::to_string(c.columnSpan);
            }
            out += "=" + c.text;
        }
        for (const std::string& line : t.footer) {
            out += " _" + line;
        }
    }
    return out;
}

TEST(AnswerTables, GridsOfEveryShape) {
    const std::string header =
        R"(,"header":[{"words":"采购清单","probability":0.99,"vertexes_location":[]},)"
        R"({"words":""},{"words":"第2页"}],"footer":[{"words":"合计"}])";
    // A B B      A over two columns, B over two rows
    // C D B
    // E F G
    const auto merged = [](int jitter) {
        return Cell("0", "0", "A", 0, 0, 2, 1, jitter) + "," +
               Cell("0", "2", "B", 2, 0, 3, 2, jitter) + "," + Cell("1", "0", "C", 0, 1, 1, 2) +
               "," + Cell("1", "1", "D", 1, 1, 2, 2, -jitter) + "," +
               Cell("2", "0", "E", 0, 2, 1, 3) + "," + Cell("2", "1", "F", 1, 2, 2, 3) + "," +
               Cell("2", "2", "G", 2, 2, 3, 3, jitter);
    };
    const std::string mergedCells = "3x3 0,0+1x2=A 0,2+2x1=B 1,0=C 1,1=D 2,0=E 2,1=F 2,2=G";
    struct Case {
        const char* what;
        std::string answer;
        std::string tables;
    };
    const Case cases[] = {
        {"one grid with its lines around it, cells in grid order",
         Answer(
             {Form(Cell("1", "1", "d", 1, 1, 2, 2) + "," + Cell("0", "0", "a", 0, 0, 1, 1) + "," +
                       Cell("0", "1", "b", 1, 0, 2, 1) + "," + Cell("1", "0", "c", 0, 1, 1, 2),
                   header)}),
         "^采购清单 ^第2页 2x2 0,0=a 0,1=b 1,0=c 1,1=d _合计"},
        {"merged cells by their corners", Answer({Form(merged(0))}), mergedCells},
        {"merged cells by corners a few pixels off", Answer({Form(merged(4))}), mergedCells},
        {"merged cells by corners, the other way off", Answer({Form(merged(-4))}), mergedCells},
        {"merged cells by index lists, no corners",
         Answer({Form(R"({"row":[0],"column":[0,1],"words":"A"},)"
                      R"({"row":[0,1],"column":[2],"words":"B"},)"
                      R"({"row":[1],"column":[0],"words":"C"},{"row":1,"column":1,"words":"D"},)"
                      R"({"row":2,"column":[0],"words":"E"},{"row":[2],"column":1,"words":"F"},)"
                      R"({"row":[2],"column":[2],"words":"G"})")}),
         mergedCells},
        {"index lists win over corners",
         Answer({Form(R"({"row":[0],"column":[0],"words":"A","vertexes_location":[)"
                      R"({"x":0,"y":0},{"x":300,"y":0},{"x":300,"y":40},{"x":0,"y":40}]},)" +
                      Cell("0", "2", "B", 2, 0, 3, 1) + "," + Cell("1", "0", "C", 0, 1, 1, 2))}),
         "2x3 0,0=A 0,2=B 1,0=C"},
        {"a span by corners stops where its row's next cell begins",
         Answer(
             {Form(Cell("0", "0", "wide", 0, 0, 3, 1) + "," + Cell("0", "2", "c", 2, 0, 3, 1) +
                   "," + Cell("1", "0", "x", 0, 1, 1, 2) + "," + Cell("1", "1", "y", 1, 1, 2, 2))}),
         "2x3 0,0+1x2=wide 0,2=c 1,0=x 1,1=y"},
        {"a column whose cells are all merged",
         Answer(
             {Form(Cell("0", "0", "a", 0, 0, 1, 1) + "," + Cell("0", "1", "b", 1, 0, 3, 1) + "," +
                   Cell("1", "0", "c", 0, 1, 1, 2) + "," + Cell("1", "2", "d", 2, 1, 3, 2))}),
         "2x3 0,0=a 0,1+1x2=b 1,0=c 1,2=d"},
        {"two tables, the second without lines",
         Answer({Form(Cell("0", "0", "x", 0, 0, 1, 1), R"(,"header":[{"words":"表一"}])"),
                 Form(Cell("0", "0", "y", 0, 0, 1, 1) + "," + Cell("0", "1", "z", 1, 0, 2, 1))}),
         "^表一 1x1 0,0=x | 1x2 0,0=y 0,1=z"},
        {"a picture without a table", R"({"log_id":1,"forms_result_num":0,"forms_result":[]})", ""},
        {"a table without cells is none",
         Answer(
             {Form("", R"(,"header":[{"words":"标题"}])"), Form(Cell("0", "0", "x", 0, 0, 1, 1))}),
         "1x1 0,0=x"},
        {"an error answer",
         R"({"error_code":216201,"error_msg":"image format error","forms_result":[)" +
             Form(Cell("0", "0", "x", 0, 0, 1, 1)) + "]}",
         ""},
        {"another kind's answer", R"({"log_id":1,"words_result":[{"words":"x"}]})", ""},
        {"not JSON", "<html>502</html>", ""},
        {"cut short", Answer({Form(Cell("0", "0", "x", 0, 0, 1, 1))}).substr(0, 60), ""},
        {"cells without a usable place are left out",
         Answer({Form(
             R"({"column":0,"words":"no row"},{"row":0,"words":"no column"},)"
             R"({"row":-1,"column":0,"words":"negative"},{"row":1.5,"column":0,"words":"half"},)"
             R"({"row":true,"column":0,"words":"bool"},{"row":null,"column":0,"words":"null"},)"
             R"({"row":{},"column":0,"words":"object"},{"row":[],"column":0,"words":"empty"},)"
             R"({"row":[0,"x"],"column":0,"words":"bad list"},)"
             R"({"row":10000,"column":0,"words":"too far down"},)"
             R"({"row":0,"column":1000,"words":"too far right"},)"
             R"({"row":1e300,"column":0,"words":"huge"},)"
             R"({"row":99999999999999999999999,"column":0,"words":"digits"},)"
             R"(7,"text",[1],null,{"row":"1","column":"0","words":"text index"},)"
             R"({"row":0,"column":0,"words":12.5})")}),
         "2x1 0,0=12.5 1,0=text index"},
        {"overlapping cells: the first wins",
         Answer({Form(R"({"row":0,"column":[0,1],"words":"first"},)"
                      R"({"row":0,"column":1,"words":"under it"},)"
                      R"({"row":0,"column":0,"words":"same place"},)"
                      R"({"row":[0,1],"column":2,"words":"beside"})")}),
         "2x3 0,0+1x2=first 0,2+2x1=beside"},
        {"lists beyond the grid are cut at its edge",
         Answer({Form(R"({"row":[9998,20000],"column":[998,5000],"words":"corner"})")}),
         "10000x1000 9998,998+2x2=corner"},
        {"broken corners give a single cell",
         Answer({Form(R"({"row":0,"column":0,"words":"a","vertexes_location":[{"x":"0","y":0}]},)"
                      R"({"row":0,"column":1,"words":"b","vertexes_location":[{"x":1e308,"y":0},)"
                      R"({"x":2e6,"y":0},{"x":0,"y":5},{"x":0,"y":0}]},)"
                      R"({"row":1,"column":0,"words":"c","vertexes_location":{"x":0}},)"
                      R"({"row":1,"column":1,"words":"d","vertexes_location":[{"x":5,"y":5},)"
                      R"({"x":5,"y":5},{"x":5,"y":5},{"x":5,"y":5}]})")}),
         "2x2 0,0=a 0,1=b 1,0=c 1,1=d"},
        {"parts of a table that are not lists or objects",
         R"({"forms_result":[{"body":{"row":0}},{"body":[{"row":0,"column":0,"words":["x"]}],)"
         R"("header":"标题","footer":{"words":"脚注"}},"x"]})",
         "^标题 1x1 0,0= _脚注"},
        {"forms_result not a list", R"({"forms_result":{"body":[]}})", ""},
        {"words not UTF-8",
         Answer({Form("{\"row\":0,\"column\":0,\"words\":\"caf\xE9\"}",
                      ",\"header\":[{\"words\":\"\xFF\"}]")}),
         "^\xEF\xBF\xBD 1x1 0,0=caf\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Describe(pv::FindTables(c.answer)), c.tables) << c.what;
    }
}

TEST(AnswerTables, TheDisplayFormReadsAsTheAnswer) {
    const std::string display =
        "{\r\n  \"forms_result\":[\r\n    {\r\n      \"body\":[\r\n        {\r\n"
        "          \"row\":0,\r\n          \"column\":0,\r\n          \"words\":\"a\"\r\n"
        "        }]\r\n    }]\r\n}";
    EXPECT_EQ(Describe(pv::FindTables(display)), "1x1 0,0=a");
}

}  // namespace
