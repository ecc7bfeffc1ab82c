// The tables of any answer: whatever the text, finding them and writing them out never
// fails, every cell lies inside its grid, no two overlap, and the text forms are UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Text.h"
#include "recognition/AnswerTables.h"
#include "recognition/TableText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<pv::AnswerTable> tables = pv::FindTables(text);
    for (const pv::AnswerTable& t : tables) {
        if (t.cells.empty() || t.rows > pv::kMaxTableRows || t.columns > pv::kMaxTableColumns) {
            std::abort();
        }
        std::set<std::pair<std::size_t, std::size_t>> taken;
        for (const pv::TableCell& c : t.cells) {
            if (c.rowSpan == 0 || c.columnSpan == 0 || c.row + c.rowSpan > t.rows ||
                c.column + c.columnSpan > t.columns || !pv::IsValidUtf8(c.text)) {
                std::abort();
            }
            for (std::size_t r = c.row; r < c.row + c.rowSpan; ++r) {
                for (std::size_t k = c.column; k < c.column + c.columnSpan; ++k) {
                    if (!taken.emplace(r, k).second) {
                        std::abort();  // two cells overlap
                    }
                }
            }
        }
    }
    if (!pv::IsValidUtf8(pv::TablesAsCsv(tables)) || !pv::IsValidUtf8(pv::TablesAsHtml(tables))) {
        std::abort();
    }
    (void)pv::TablesAsTsv(tables);
    return 0;
}
