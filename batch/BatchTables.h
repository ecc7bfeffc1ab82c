#pragma once
// The table file a run writes beside each answer on request: the answer's tables as an XLSX
// workbook or as CSV (recognition/TableWorkbook.h, recognition/TableText.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Json.h"

namespace pv {

enum class TableFile : std::uint8_t {
    None,  // no table file
    Xlsx,  // "<relative>.xlsx"
    Csv,   // "<relative>.csv"
};

// ".xlsx" or ".csv"; empty for None.
std::string_view TableFileSuffix(TableFile format);

// The bytes of the table file of an answer; nullopt when the answer has no table (or the
// format is None). Throws std::runtime_error when a workbook cannot be made.
std::optional<std::string> TableFileBytes(TableFile format, const json::Value& answer);

}  // namespace pv
