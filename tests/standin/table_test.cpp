// 表格文字识别 over HTTPS with the real engine: ruled tables rendered by code, clean and
// photographed, read into the forms_result shape, and that shape read back by the client's
// own table reader (spans from the cells' corners).

#include <gtest/gtest.h>

#include <QJsonArray>
#include <algorithm>

#include "StandinHarness.h"
#include "recognition/AnswerTables.h"
#include "standin/pictures/DemoPicture.h"
#include "standin/pictures/TablePictures.h"
#include "support/Blanks.h"

namespace standintest {
namespace {

using standin::SampleTable;

using pvtest::WithoutBlanks;

// The sample's cells that the answer's table does not hold at their place with their span
// and their text (blanks aside), each described.
std::vector<std::string> Misses(const SampleTable& expected, const pv::AnswerTable& read) {
    // Each sample cell adds at most one entry, even when both its span and its text are wrong, so
    // the size of the result is the number of bad cells. Cells that the answer has beyond the
    // sample's are not reported here.
    std::vector<std::string> misses;
    for (const standin::SampleCell& want : expected.cells) {
        // Cells are matched by row and column, not by index, so the order in which the answer
        // lists them does not matter.
        const auto it = std::find_if(read.cells.begin(), read.cells.end(), [&](const auto& c) {
            return c.row == std::size_t(want.row) && c.column == std::size_t(want.column);
        });
        const std::string where =
            "cell " + std::to_string(want.row) + "," + std::to_string(want.column);
        if (it == read.cells.end()) {
            misses.push_back(where + " missing");
        } else if (it->rowSpan != std::size_t(want.rowSpan) ||
                   it->columnSpan != std::size_t(want.columnSpan) ||
                   WithoutBlanks(it->text) != WithoutBlanks(want.text)) {
            // Texts are compared without blanks but printed as they were read. Spans are printed
            // as rows x columns: "1x2" is one row high and two columns wide.
            misses.push_back(where + ": read \"" + it->text + "\" " + std::to_string(it->rowSpan) +
                             "x" + std::to_string(it->columnSpan) + ", want \"" +
                             std::string(want.text) + "\" " + std::to_string(want.rowSpan) + "x" +
                             std::to_string(want.columnSpan));
        }
    }
    return misses;
}

std::string Listed(const std::vector<std::string>& misses) {
    std::string out;
    for (const std::string& m : misses) {
        out += m + "\n";
    }
    return out;
}

class StandinTables : public ::testing::Test {
protected:
    // ASSERT macros return without a value and cannot stand in a function that returns a string. A
    // failed request is therefore recorded here and an empty body goes back to the caller.
    std::string Ask(const std::string& picture) {
        const auto res = h_.Recognize("form", "image=" + ImageParam(picture), token_);
        EXPECT_TRUE(res);
        return res ? res->body : std::string();
    }

    Harness h_;
    // Must stay declared after h_: members are initialised in the order of declaration, and this
    // initialiser already calls the harness.
    std::string token_ = h_.NewToken();
};

TEST_F(StandinTables, CleanTablesReadCellByCellWithMergedCells) {
    const SampleTable& purchase = standin::PurchaseTable();
    const SampleTable& stock = standin::StockTable();
    struct Case {
        const char* name;
        std::vector<const SampleTable*> tables;
    };
    for (const Case& c : std::vector<Case>{{"one table", {&purchase}},
                                           {"a small table alone", {&stock}},
                                           {"two tables", {&purchase, &stock}}}) {
        SCOPED_TRACE(c.name);
        const std::string body = Ask(PngOf(standin::RenderTables(c.tables)));
        const QJsonObject answer = JsonOf(body);
        // A missing count reads as 0, so an error answer stops the test here with its body
        // printed.
        ASSERT_EQ(answer.value("forms_result_num").toInt(), int(c.tables.size())) << body;
        const QJsonArray forms = answer.value("forms_result").toArray();
        const auto tables = pv::FindTables(body);
        // Stops the test on a wrong count, since the loop below indexes tables by the sample's
        // position. It also relies on the answer listing the tables in the order they were given
        // to the renderer.
        ASSERT_EQ(tables.size(), c.tables.size());
        for (std::size_t t = 0; t < c.tables.size(); ++t) {
            const SampleTable& want = *c.tables[t];
            EXPECT_EQ(tables[t].rows, std::size_t(want.rows));
            EXPECT_EQ(tables[t].columns, std::size_t(want.columns));
            // Catches surplus cells, which Misses does not see.
            EXPECT_EQ(tables[t].cells.size(), want.cells.size());
            const auto misses = Misses(want, tables[t]);
            EXPECT_TRUE(misses.empty()) << Listed(misses);

            const QJsonObject form = forms[qsizetype(t)].toObject();
            // Joins the words of all lines of one part before dropping the blanks, so it does not
            // matter into how many lines the engine split a header. A part that is absent gives an
            // empty string, which equals a sample text that is empty.
            const auto linesOf = [&](const char* name) {
                std::string words;
                for (const auto& line : form.value(name).toArray()) {
                    words += line.toObject().value("words").toString().toStdString();
                }
                return WithoutBlanks(words);
            };
            EXPECT_EQ(linesOf("header"), WithoutBlanks(want.header));
            EXPECT_EQ(linesOf("footer"), WithoutBlanks(want.footer));
            EXPECT_EQ(form.value("vertexes_location").toArray().size(), 4);
            // Every cell and line carries its sureness as one number and its four corners.
            for (const char* part : {"header", "body"}) {
                for (const auto& piece : form.value(part).toArray()) {
                    const QJsonObject o = piece.toObject();
                    // The default of -1 makes a missing or non-numeric probability fail the range
                    // check. A default of 0 would let it pass.
                    const double p = o.value("probability").toDouble(-1);
                    EXPECT_TRUE(p >= 0 && p <= 1) << part;
                    const QJsonArray corners = o.value("vertexes_location").toArray();
                    ASSERT_EQ(corners.size(), 4) << part;
                    // Checks the order of the corners: the first lies left of the second, and the
                    // second above the third, as y grows downwards. Corners (10,20), (90,20),
                    // (90,40) pass with 10 < 90 and 20 < 40. Two missing coordinates both read as
                    // 0 and fail.
                    EXPECT_LT(corners[0].toObject().value("x").toInt(),
                              corners[1].toObject().value("x").toInt());
                    EXPECT_LT(corners[1].toObject().value("y").toInt(),
                              corners[2].toObject().value("y").toInt());
                }
            }
        }
    }
}

TEST_F(StandinTables, PhotographedTableReadAlmostWhole) {
    const SampleTable& want = standin::PurchaseTable();
    const std::string body = Ask(standin::TablePhotoJpeg().toStdString());
    const auto tables = pv::FindTables(body);
    ASSERT_EQ(tables.size(), 1U) << body;
    EXPECT_EQ(tables[0].rows, std::size_t(want.rows));
    EXPECT_EQ(tables[0].columns, std::size_t(want.columns));
    // The photo's blur and noise may cost a character or two.
    const auto misses = Misses(want, tables[0]);
    // At most one cell in ten may differ, while rows and columns must be exact. For 30 cells, 3
    // misses give 30 <= 30 and pass, 4 give 40 and fail. Multiplying avoids the rounding of an
    // integer division.
    EXPECT_LE(misses.size() * 10, want.cells.size()) << Listed(misses);
}

TEST_F(StandinTables, NoTableIsAnEmptyListNotAnError) {
    for (const std::string& picture : {DemoPng(), TextPng({"一二三四五六七八九十"})}) {
        const QJsonObject answer = JsonOf(Ask(picture));
        EXPECT_FALSE(answer.contains("error_code"));
        // The default of -1 tells a missing count from a real 0.
        EXPECT_EQ(answer.value("forms_result_num").toInt(-1), 0);
        // Needed before the emptiness check: toArray() turns a missing or wrongly typed value into
        // an empty array, which would pass as an empty list.
        ASSERT_TRUE(answer.value("forms_result").isArray());
        EXPECT_TRUE(answer.value("forms_result").toArray().isEmpty());
    }
}

}  // namespace
}  // namespace standintest
