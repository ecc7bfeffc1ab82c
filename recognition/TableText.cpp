/*
 * Turns tables into CSV, tab-separated text or HTML. The two plain forms share one routine and
 * differ in separator, line end and byte order mark; HTML is built apart, since merged cells keep
 * their spans there. Both routines walk the grid position by position with a single iterator over
 * the cells, which moves on only when its cell begins at the current position. The cells must
 * therefore be sorted by row, then by column: one out of order would never match and would hold
 * back those behind it.
 */
#include "recognition/TableText.h"

#include <string_view>
#include <vector>

namespace pv {

namespace {

// With a comma as separator, a"b becomes "a""b", while a field without special characters is
// copied as it is. The array has no terminating zero, so its size is passed along.
void AppendField(std::string& out, std::string_view field, char separator) {
    const char special[] = {separator, '"', '\r', '\n'};
    if (field.find_first_of(std::string_view(special, sizeof special)) == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

std::string Delimited(std::span<const AnswerTable> tables, char separator,
                      std::string_view lineEnd) {
    std::string out;
    for (const AnswerTable& t : tables) {
        // Comparing addresses finds the first table. Rows and lines end themselves, so one more
        // line end here gives the empty line between tables.
        if (&t != tables.data()) {
            out += lineEnd;
        }
        for (const std::string& line : t.header) {
            AppendField(out, line, separator);
            out += lineEnd;
        }
        // The cells are in grid order: each row's fields take the cells that begin there.
        auto cell = t.cells.begin();
        for (std::size_t r = 0; r < t.rows; ++r) {
            for (std::size_t c = 0; c < t.columns; ++c) {
                // The separator is written whether or not a cell begins here, so each row has
                // t.columns fields: A over two columns, then B, gives A,,B.
                if (c > 0) {
                    out += separator;
                }
                if (cell != t.cells.end() && cell->row == r && cell->column == c) {
                    AppendField(out, cell->text, separator);
                    ++cell;
                }
            }
            out += lineEnd;
        }
        for (const std::string& line : t.footer) {
            AppendField(out, line, separator);
            out += lineEnd;
        }
    }
    return out;
}

void AppendHtml(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\r':
                // CR LF counts as one line break; skipping the LF keeps it from adding a second.
                if (i + 1 < text.size() && text[i + 1] == '\n') {
                    ++i;
                }
                out += "<br>";
                break;
            case '\n':
                out += "<br>";
                break;
            default:
                out += text[i];
        }
    }
}

void AppendParagraphs(std::string& out, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        out += "<p>";
        AppendHtml(out, line);
        out += "</p>\n";
    }
}

}  // namespace

std::string TablesAsCsv(std::span<const AnswerTable> tables) {
    // The mark stands once, before the first table and outside any quotes; without tables it is
    // the whole result.
    return "\xEF\xBB\xBF" + Delimited(tables, ',', "\r\n");
}

std::string TablesAsTsv(std::span<const AnswerTable> tables) {
    return Delimited(tables, '\t', "\n");
}

std::string TablesAsHtml(std::span<const AnswerTable> tables) {
    std::string out = "<html><head><meta charset=\"utf-8\"></head><body>\n";
    for (const AnswerTable& t : tables) {
        AppendParagraphs(out, t.header);
        out += "<table border=\"1\">\n";
        // Per column, the first row that a merged cell from a row above no longer covers.
        std::vector<std::size_t> coveredUntil(t.columns, 0);
        auto cell = t.cells.begin();
        for (std::size_t r = 0; r < t.rows; ++r) {
            out += "<tr>";
            for (std::size_t c = 0; c < t.columns;) {
                if (coveredUntil[c] > r) {
                    ++c;
                    continue;
                }
                // A position that is neither covered nor the start of a cell still needs an empty
                // one, or the rest of the row would shift left.
                if (cell == t.cells.end() || cell->row != r || cell->column != c) {
                    out += "<td></td>";
                    ++c;
                    continue;
                }
                out += "<td";
                if (cell->rowSpan > 1) {
                    out += " rowspan=\"" + std::to_string(cell->rowSpan) + "\"";
                }
                if (cell->columnSpan > 1) {
                    out += " colspan=\"" + std::to_string(cell->columnSpan) + "\"";
                }
                out += ">";
                AppendHtml(out, cell->text);
                out += "</td>";
                // A cell at row 1, column 0, two rows high and two columns wide, sets columns 0
                // and 1 to 3: row 2 skips both, row 3 has them free again. The span must end
                // within t.columns, the size of coveredUntil.
                for (std::size_t k = 0; k < cell->columnSpan; ++k) {
                    coveredUntil[c + k] = r + cell->rowSpan;
                }
                c += cell->columnSpan;
                ++cell;
            }
            out += "</tr>\n";
        }
        out += "</table>\n";
        AppendParagraphs(out, t.footer);
    }
    return out + "</body></html>\n";
}

}  // namespace pv
