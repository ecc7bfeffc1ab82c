// pellavine-cli against the stand-in, end to end: 表格文字识别 of a ruled table rendered by
// code into a workbook whose cells and merged ranges are the table's grid.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "StandinHarness.h"
#include "standin/pictures/TablePictures.h"
#include "support/Blanks.h"
#include "support/ChildProcess.h"
#include "support/XlsxReader.h"

extern char** environ;

namespace standintest {
namespace {

namespace fs = std::filesystem;

using pvtest::WithoutBlanks;

// "A1" for grid row 0, column 0 of a sheet whose first row holds one header line.
std::string Ref(int row, int column) {
    // Sheet rows count from 1 and the header takes the first, hence the 2: row 2, column 1 is
    // "B4". One letter is enough only for columns 0 to 25.
    return std::string(1, static_cast<char>('A' + column)) + std::to_string(row + 2);
}

TEST(StandinCli, TableWorkbookHoldsTheGridAndItsMergedCells) {
    Harness standin;
    const pvtest::TempDir dir;
    fs::create_directories(dir / "app");
    // The program's copy shares the app folder with config.cfg, while the child works in the
    // folder above, where "table.png" and "out" resolve.
    fs::copy_file(PELLAVINE_CLI_PATH, dir / "app" / "pellavine-cli");
    dir.Write("app/config.cfg", pvtest::ServiceConfig("127.0.0.1:" + std::to_string(standin.Port()),
                                                      TestCerts().ca.string()));
    const standin::SampleTable& table = standin::PurchaseTable();
    dir.Write("table.png", PngOf(standin::RenderTables({&table})));

    pvtest::ChildOptions options;
    options.argv = {(dir / "app" / "pellavine-cli").string(),
                    "-k",
                    "form",
                    "--table",
                    "xlsx",
                    "-O",
                    "out",
                    "table.png"};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.push_back("PELLAVINE_API_KEY=" + kApiKey);
    env.push_back("PELLAVINE_SECRET_KEY=" + kSecretKey);
    options.env = std::move(env);
    options.stdoutFile = dir / "stdout";
    options.stderrFile = dir / "stderr";
    options.workDir = dir.path();
    pvtest::ChildProcess cli(options);
    ASSERT_TRUE(cli.Started());
    ASSERT_EQ(cli.Wait(), 0) << pvtest::ReadFile(dir / "stderr");

    const pvtest::XlsxSheet sheet = pvtest::ReadXlsxSheet(dir / "out" / "table.png.xlsx", 1);
    // The footer follows the last grid row: with 5 rows the grid fills sheet rows 2 to 6 and the
    // footer is "A7".
    std::map<std::string, std::string> want = {{"A1", WithoutBlanks(table.header)},
                                               {Ref(table.rows, 0), WithoutBlanks(table.footer)}};
    std::vector<std::string> merged;
    for (const standin::SampleCell& cell : table.cells) {
        // An empty cell is not expected at all; the comparison of whole maps fails if the sheet
        // lists one.
        if (!cell.text.empty()) {
            want[Ref(cell.row, cell.column)] = WithoutBlanks(cell.text);
        }
        if (cell.rowSpan > 1 || cell.columnSpan > 1) {
            // A cell at row 1, column 0 spanning 2 rows and 3 columns gives "A3:C4"; the -1 is
            // there because the span counts the cell itself.
            merged.push_back(Ref(cell.row, cell.column) + ":" +
                             Ref(cell.row + cell.rowSpan - 1, cell.column + cell.columnSpan - 1));
        }
    }
    // Blanks are removed on both sides, so spacing in the recognised text does not matter.
    std::map<std::string, std::string> read;
    for (const auto& [ref, text] : sheet.cells) {
        read[ref] = WithoutBlanks(text);
    }
    EXPECT_EQ(read, want);
    // Both lists are sorted because the order of merged ranges is not under test.
    std::sort(merged.begin(), merged.end());
    std::vector<std::string> readMerged = sheet.merged;
    std::sort(readMerged.begin(), readMerged.end());
    EXPECT_EQ(readMerged, merged);
}

}  // namespace
}  // namespace standintest
