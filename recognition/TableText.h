#pragma once
// Tables as text: CSV for a file, and the two forms a spreadsheet or a word processor takes
// from the clipboard (tab-separated text and an HTML table). A merged cell's text stands in
// its top-left position; in CSV and tab-separated text the positions it covers besides are
// empty, in HTML it is one cell with its spans. Several tables follow each other, each with
// its header lines above and footer lines below it.

#include <span>
#include <string>

#include "recognition/AnswerTables.h"

namespace pv {

// UTF-8 with a byte order mark (spreadsheets take the file as UTF-8 then), fields quoted as
// RFC 4180 asks (those with a comma, a quote or a line break, quotes doubled), CR LF line
// ends. Header and footer lines are rows of one field; an empty line separates the tables.
std::string TablesAsCsv(std::span<const AnswerTable> tables);

// Tab-separated, "\n" line ends, no byte order mark; a field with a tab, a line break or a
// quote is quoted as in CSV, as spreadsheets write and read it. Laid out as TablesAsCsv.
std::string TablesAsTsv(std::span<const AnswerTable> tables);

// An HTML document (UTF-8) with one <table> per table, rowspan and colspan for merged
// cells, line breaks as <br>; header and footer lines are paragraphs around their table.
std::string TablesAsHtml(std::span<const AnswerTable> tables);

}  // namespace pv
