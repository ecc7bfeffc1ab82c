#include "recognition/TableWorkbook.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace pv {

namespace {

namespace fs = std::filesystem;

// The characters one cell holds.
constexpr std::size_t kCellCharacters = 32767;
// Up to this many grid positions get a bordered blank where no cell is, so that the table
// reads as one; beyond, only the cells have borders (a blank costs memory like a cell).
constexpr std::size_t kBorderedPositions = 100000;

// libxlsxwriter calls gmtime() and srand()/rand(), whose state every thread shares: one
// workbook at a time.
std::mutex& WorkbookMutex() {
    static std::mutex mutex;
    return mutex;
}

// A folder of our own for libxlsxwriter's file and its temporary files, gone afterwards.
class PrivateFolder {
public:
    PrivateFolder() {
        std::string pattern = (fs::temp_directory_path() / "pellavine-xlsx-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("Unable to make a temporary folder for the spreadsheet: " +
                                     std::string(std::strerror(errno)));
        }
        path_ = pattern;
    }
    ~PrivateFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    PrivateFolder(PrivateFolder&&) = delete;
    PrivateFolder& operator=(PrivateFolder&&) = delete;

    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

struct WorkbookFree {
    void operator()(lxw_workbook* book) const { lxw_workbook_free(book); }
};
using Workbook = std::unique_ptr<lxw_workbook, WorkbookFree>;

// The text cut to what a cell holds, at a character boundary (the text is valid UTF-8).
std::string CellText(const std::string& text) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U &&
            ++characters > kCellCharacters) {
            return text.substr(0, i);
        }
    }
    return text;
}

void WriteTable(lxw_worksheet* sheet, const AnswerTable& table, lxw_format* bordered) {
    // Rows past the sheet's end are refused by the library; nothing else depends on them.
    std::size_t row = 0;
    const auto writeLine = [sheet](std::size_t at, const std::string& line) {
        if (at < LXW_ROW_MAX) {
            worksheet_write_string(sheet, static_cast<lxw_row_t>(at), 0, CellText(line).c_str(),
                                   nullptr);
        }
    };
    for (const std::string& line : table.header) {
        writeLine(row++, line);
    }
    const std::size_t top = row;
    if (top + table.rows <= LXW_ROW_MAX && table.rows * table.columns <= kBorderedPositions) {
        for (std::size_t r = 0; r < table.rows; ++r) {
            for (std::size_t c = 0; c < table.columns; ++c) {
                worksheet_write_blank(sheet, static_cast<lxw_row_t>(top + r),
                                      static_cast<lxw_col_t>(c), bordered);
            }
        }
    }
    for (const TableCell& cell : table.cells) {
        const std::size_t first = top + cell.row;
        const std::size_t last = first + cell.rowSpan - 1;
        if (last >= LXW_ROW_MAX) {
            continue;
        }
        const auto r = static_cast<lxw_row_t>(first);
        const auto c = static_cast<lxw_col_t>(cell.column);
        const std::string text = CellText(cell.text);
        if (cell.rowSpan > 1 || cell.columnSpan > 1) {
            worksheet_merge_range(sheet, r, c, static_cast<lxw_row_t>(last),
                                  static_cast<lxw_col_t>(cell.column + cell.columnSpan - 1),
                                  text.c_str(), bordered);
        } else {
            worksheet_write_string(sheet, r, c, text.c_str(), bordered);
        }
    }
    row = top + table.rows;
    for (const std::string& line : table.footer) {
        writeLine(row++, line);
    }
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) {
        throw std::runtime_error("Unable to read the spreadsheet made in " + path.string());
    }
    return bytes;
}

}  // namespace

std::string TablesAsXlsx(std::span<const AnswerTable> tables) {
    const PrivateFolder folder;
    const fs::path file = folder.Path() / "tables.xlsx";
    std::string tmpdir = folder.Path().string();
    lxw_workbook_options options{};
    options.tmpdir = tmpdir.data();

    const std::scoped_lock lock(WorkbookMutex());
    Workbook book(workbook_new_opt(file.c_str(), &options));
    if (!book) {
        throw std::runtime_error("Unable to make the spreadsheet: out of memory");
    }
    lxw_format* bordered = workbook_add_format(book.get());
    format_set_border(bordered, LXW_BORDER_THIN);
    format_set_text_wrap(bordered);
    format_set_align(bordered, LXW_ALIGN_VERTICAL_TOP);
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const std::string name = "表" + std::to_string(i + 1);
        lxw_worksheet* sheet = workbook_add_worksheet(book.get(), name.c_str());
        if (sheet == nullptr) {
            throw std::runtime_error("Unable to make the spreadsheet: no sheet " + name);
        }
        WriteTable(sheet, tables[i], bordered);
    }
    // Closing writes the file and frees the workbook, whatever it returns.
    if (const lxw_error error = workbook_close(book.release()); error != LXW_NO_ERROR) {
        throw std::runtime_error(std::string("Unable to make the spreadsheet: ") +
                                 lxw_strerror(error));
    }
    return ReadWhole(file);
}

}  // namespace pv
