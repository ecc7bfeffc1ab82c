/*
 * Picks out an answer's tables and turns them all into the bytes of one file.
 */
#include "batch/BatchTables.h"

#include <vector>

#include "recognition/AnswerTables.h"
#include "recognition/TableText.h"
#include "recognition/TableWorkbook.h"

namespace pv {

std::string_view TableFileSuffix(TableFile format) {
    switch (format) {
        case TableFile::Xlsx:
            return ".xlsx";
        case TableFile::Csv:
            return ".csv";
        // With no default label, compilers can warn here about a format added later.
        case TableFile::None:
            break;
    }
    return {};
}

std::optional<std::string> TableFileBytes(TableFile format, const json::Value& answer) {
    // Must come first: the last line treats every format but Xlsx as CSV.
    if (format == TableFile::None) {
        return std::nullopt;
    }
    const std::vector<AnswerTable> tables = FindTables(answer);
    if (tables.empty()) {
        return std::nullopt;
    }
    return format == TableFile::Xlsx ? TablesAsXlsx(tables) : TablesAsCsv(tables);
}

}  // namespace pv
