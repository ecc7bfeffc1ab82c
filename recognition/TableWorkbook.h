#pragma once
// Tables as an XLSX workbook (libxlsxwriter), the spreadsheet file that people open in Excel,
// LibreOffice or WPS.

#include <span>
#include <string>

#include "recognition/AnswerTables.h"

namespace pv {

// The bytes of an XLSX file with one sheet per table ("表1", "表2", ...): the header lines
// above the table in the first column, the grid with thin borders (merged cells as merged
// ranges, text wrapped at its line breaks), the footer lines below. Every cell is text, as
// recognised: "007" stays "007". A text longer than a cell holds (32767 characters) is cut;
// lines beyond the sheet's last row are left out. Throws std::runtime_error with the
// reason when the workbook cannot be made.
std::string TablesAsXlsx(std::span<const AnswerTable> tables);

}  // namespace pv
