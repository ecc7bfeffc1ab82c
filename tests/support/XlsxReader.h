#pragma once
// An XLSX file read back for tests: its parts unzipped by the unzip program, the cells of a
// sheet with their shared strings resolved, and its merged ranges.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pvtest {

// One part of the zip file ("xl/workbook.xml"); empty when there is none.
std::string ZipPart(const std::filesystem::path& zip, std::string_view part);

struct XlsxSheet {
    std::map<std::string, std::string> cells;  // "A1" -> its text; blanks left out
    std::vector<std::string> merged;           // "A2:B3", in the file's order
};

// The names of the sheets, in order.
std::vector<std::string> XlsxSheetNames(const std::filesystem::path& xlsx);
// Sheet `number` (from 1), its strings with XML's escapes decoded.
XlsxSheet ReadXlsxSheet(const std::filesystem::path& xlsx, int number);

}  // namespace pvtest
