#include "recognition/AnswerTables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "platform/Json.h"
#include "platform/Text.h"
#include "recognition/AnswerBoxes.h"

namespace pv {

namespace {

using json::Value;

// Grid positions that the overlap checks may look at in all: cells made to overlap only in
// their far corners would otherwise make the check as slow as the grid is large, once per
// cell. The cells after it is spent are ignored; a real table spends a fraction of it.
constexpr std::size_t kPlacementChecks = std::size_t{1} << 26;

// Where a cell lies along one axis of the grid.
struct Extent {
    std::size_t first = 0;
    std::size_t count = 1;
    bool listed = false;  // given as the list of the indices it covers: the count is known
};

struct Candidate {
    Extent row;
    Extent column;
    std::optional<BoxRect> bounds;
    std::string text;
};

// A whole number of at least 0, given as a number or as text.
std::optional<double> WholeNumber(const Value& v) {
    if (v.kind != Value::Kind::Number && v.kind != Value::Kind::String) {
        return std::nullopt;
    }
    double d = 0;
    const char* end = v.text.data() + v.text.size();
    const auto [ptr, ec] = std::from_chars(v.text.data(), end, d);
    if (ec != std::errc() || ptr != end || !std::isfinite(d) || d < 0 || d != std::floor(d)) {
        return std::nullopt;
    }
    return d;
}

// A "row" or "column": one index, or the list of the indices covered (from its least to its
// greatest, cut at the grid's edge). Nothing when it starts beyond the grid.
std::optional<Extent> ExtentOf(const Value* v, std::size_t limit) {
    if (v == nullptr) {
        return std::nullopt;
    }
    const auto within = [limit](double d) { return d < static_cast<double>(limit); };
    if (v->kind != Value::Kind::Array) {
        const std::optional<double> index = WholeNumber(*v);
        if (!index || !within(*index)) {
            return std::nullopt;
        }
        return Extent{static_cast<std::size_t>(*index), 1, false};
    }
    std::optional<double> least;
    std::optional<double> greatest;
    for (const Value& e : v->elements) {
        const std::optional<double> index = WholeNumber(e);
        if (!index) {
            return std::nullopt;
        }
        least = std::min(least.value_or(*index), *index);
        greatest = std::max(greatest.value_or(*index), *index);
    }
    if (!least || !within(*least)) {
        return std::nullopt;
    }
    const auto first = static_cast<std::size_t>(*least);
    const std::size_t last = within(*greatest) ? static_cast<std::size_t>(*greatest) : limit - 1;
    return Extent{first, last - first + 1, true};
}

std::string TextOf(const Value* v) {
    if (v != nullptr && (v->kind == Value::Kind::String || v->kind == Value::Kind::Number)) {
        return ValidUtf8(v->text);
    }
    return {};
}

// "header" or "footer": the words of each element (or of the one object), empty ones left out.
std::vector<std::string> Lines(const Value* v) {
    std::vector<std::string> lines;
    if (v == nullptr) {
        return lines;
    }
    const auto add = [&lines](const Value& e) {
        std::string line = e.kind == Value::Kind::Object ? TextOf(e.Find("words")) : TextOf(&e);
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
    };
    if (v->kind == Value::Kind::Array) {
        std::ranges::for_each(v->elements, add);
    } else {
        add(*v);
    }
    return lines;
}

// One axis of the grid as the cells' corners draw it: the middle of each index, from where
// its cells begin (the median, against a stray corner) to the nearest end of one of them (a
// cell that covers only that index, unless all are merged).
class GridLines {
public:
    void Add(const Extent& at, double begin, double end) {
        Edges& edges = edges_[at.first];
        edges.begins.push_back(begin);
        // A listed merged cell's end is not this index's; an unlisted one's end may be, and
        // is never the nearest when a single cell begins there too.
        if (!at.listed || at.count == 1) {
            edges.nearestEnd = std::min(edges.nearestEnd.value_or(end), end);
        }
    }

    // Keeps the middles that grow with the index: a broken corner cannot fold the grid.
    void Finish() {
        for (auto& [index, edges] : edges_) {
            if (!edges.nearestEnd) {
                continue;
            }
            auto median =
                edges.begins.begin() + static_cast<std::ptrdiff_t>(edges.begins.size() / 2);
            std::ranges::nth_element(edges.begins, median);
            if (*edges.nearestEnd <= *median) {
                continue;
            }
            const double middle = (*median + *edges.nearestEnd) / 2;
            if (middles_.empty() || middle > middles_.back().second) {
                middles_.emplace_back(index, middle);
            }
        }
        edges_.clear();
    }

    // How many indices a cell that begins at `first` covers when its far edge is at `end`:
    // up to the last index before `stop` whose middle it passes.
    std::size_t Count(std::size_t first, std::size_t stop, double end) const {
        const auto passed =
            std::ranges::partition_point(middles_, [end](const auto& m) { return m.second < end; });
        const auto beforeStop =
            std::ranges::lower_bound(middles_, stop, {}, [](const auto& m) { return m.first; });
        const auto last = std::min(passed, beforeStop);
        if (last == middles_.begin() || std::prev(last)->first <= first) {
            return 1;
        }
        return std::prev(last)->first - first + 1;
    }

private:
    struct Edges {
        std::vector<double> begins;
        std::optional<double> nearestEnd;
    };
    std::map<std::size_t, Edges> edges_;
    std::vector<std::pair<std::size_t, double>> middles_;  // by index, middles growing
};

// The first of `starts` (sorted) after `after`, or `limit` when none is.
std::size_t NextStart(const std::vector<std::size_t>& starts, std::size_t after,
                      std::size_t limit) {
    const auto next = std::ranges::upper_bound(starts, after);
    return next == starts.end() ? limit : *next;
}

// The spans of the cells given by their top-left position alone, from their corners.
void DeriveSpans(std::vector<Candidate>& cells) {
    GridLines columns;
    GridLines rows;
    std::map<std::size_t, std::vector<std::size_t>> startsInRow;
    std::map<std::size_t, std::vector<std::size_t>> startsInColumn;
    for (const Candidate& c : cells) {
        startsInRow[c.row.first].push_back(c.column.first);
        startsInColumn[c.column.first].push_back(c.row.first);
        if (c.bounds) {
            columns.Add(c.column, c.bounds->left, c.bounds->right);
            rows.Add(c.row, c.bounds->top, c.bounds->bottom);
        }
    }
    for (auto* starts : {&startsInRow, &startsInColumn}) {
        for (auto& [index, list] : *starts) {
            std::ranges::sort(list);
        }
    }
    columns.Finish();
    rows.Finish();
    for (Candidate& c : cells) {
        if (!c.bounds) {
            continue;
        }
        if (!c.column.listed) {
            const std::size_t stop =
                NextStart(startsInRow[c.row.first], c.column.first, kMaxTableColumns);
            c.column.count = columns.Count(c.column.first, stop, c.bounds->right);
        }
        if (!c.row.listed) {
            const std::size_t stop =
                NextStart(startsInColumn[c.column.first], c.row.first, kMaxTableRows);
            c.row.count = rows.Count(c.row.first, stop, c.bounds->bottom);
        }
    }
}

// The cells into the grid in answer order; one that overlaps a cell placed before it is left
// out.
std::vector<TableCell> Place(std::vector<Candidate>& candidates) {
    std::size_t height = 0;
    std::size_t width = 0;
    for (const Candidate& c : candidates) {
        height = std::max(height, c.row.first + c.row.count);
        width = std::max(width, c.column.first + c.column.count);
    }
    std::vector<std::uint8_t> taken(height * width);  // at most the largest grid
    std::size_t checks = kPlacementChecks;
    std::vector<TableCell> cells;
    for (Candidate& c : candidates) {
        const std::size_t rowEnd = c.row.first + c.row.count;
        const std::size_t columnEnd = c.column.first + c.column.count;
        bool free = true;
        for (std::size_t r = c.row.first; free && r < rowEnd; ++r) {
            for (std::size_t col = c.column.first; free && col < columnEnd; ++col) {
                if (checks == 0) {
                    return cells;
                }
                --checks;
                free = taken[r * width + col] == 0;
            }
        }
        if (!free) {
            continue;
        }
        for (std::size_t r = c.row.first; r < rowEnd; ++r) {
            std::fill_n(taken.begin() + static_cast<std::ptrdiff_t>(r * width + c.column.first),
                        c.column.count, std::uint8_t{1});
        }
        cells.push_back(
            {c.row.first, c.column.first, c.row.count, c.column.count, std::move(c.text)});
    }
    return cells;
}

std::optional<AnswerTable> TableOf(const Value& form) {
    const Value* body = form.Find("body");
    if (body == nullptr || body->kind != Value::Kind::Array) {
        return std::nullopt;
    }
    std::vector<Candidate> candidates;
    for (const Value& e : body->elements) {
        if (e.kind != Value::Kind::Object) {
            continue;
        }
        const std::optional<Extent> row = ExtentOf(e.Find("row"), kMaxTableRows);
        const std::optional<Extent> column = ExtentOf(e.Find("column"), kMaxTableColumns);
        if (row && column) {
            candidates.push_back({*row, *column, ElementBounds(e), TextOf(e.Find("words"))});
        }
    }
    DeriveSpans(candidates);
    AnswerTable table;
    table.cells = Place(candidates);
    if (table.cells.empty()) {
        return std::nullopt;
    }
    std::ranges::sort(table.cells, {},
                      [](const TableCell& c) { return std::pair(c.row, c.column); });
    for (const TableCell& c : table.cells) {
        table.rows = std::max(table.rows, c.row + c.rowSpan);
        table.columns = std::max(table.columns, c.column + c.columnSpan);
    }
    table.header = Lines(form.Find("header"));
    table.footer = Lines(form.Find("footer"));
    return table;
}

}  // namespace

std::vector<AnswerTable> FindTables(const json::Value& answer) {
    std::vector<AnswerTable> tables;
    if (answer.kind != Value::Kind::Object || answer.Find("error_code") != nullptr) {
        return tables;
    }
    const Value* forms = answer.Find("forms_result");
    if (forms == nullptr || forms->kind != Value::Kind::Array) {
        return tables;
    }
    for (const Value& form : forms->elements) {
        if (form.kind != Value::Kind::Object) {
            continue;
        }
        if (std::optional<AnswerTable> table = TableOf(form)) {
            tables.push_back(std::move(*table));
        }
    }
    return tables;
}

std::vector<AnswerTable> FindTables(std::string_view answer) {
    try {
        return FindTables(json::ParseTree(answer));
    } catch (const json::ParseError&) {
        return {};
    }
}

}  // namespace pv
