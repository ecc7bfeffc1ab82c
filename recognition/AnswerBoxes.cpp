#include "recognition/AnswerBoxes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include "platform/Json.h"

namespace pv {

namespace {

using json::Value;

// Beyond this an answer's coordinates are nonsense; drawing them would only cost time.
constexpr double kFarthest = 1e6;

std::optional<double> Coordinate(const Value* v) {
    if (v == nullptr || v->kind != Value::Kind::Number) {
        return std::nullopt;
    }
    double d = 0;
    const char* end = v->text.data() + v->text.size();
    const auto [ptr, ec] = std::from_chars(v->text.data(), end, d);
    if (ec != std::errc() || ptr != end || !std::isfinite(d) || std::fabs(d) > kFarthest) {
        return std::nullopt;
    }
    return d;
}

double Area(const std::vector<BoxPoint>& c) {
    double twice = 0;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const BoxPoint& a = c[i];
        const BoxPoint& b = c[(i + 1) % c.size()];
        twice += a.x * b.y - b.x * a.y;
    }
    return std::fabs(twice) / 2;
}

std::optional<std::vector<BoxPoint>> Polygon(const Value* list) {
    if (list == nullptr || list->kind != Value::Kind::Array || list->elements.size() < 3) {
        return std::nullopt;
    }
    std::vector<BoxPoint> corners;
    corners.reserve(list->elements.size());
    for (const Value& p : list->elements) {
        const auto x = Coordinate(p.Find("x"));
        const auto y = Coordinate(p.Find("y"));
        if (!x || !y) {
            return std::nullopt;
        }
        corners.push_back({*x, *y});
    }
    return corners;
}

std::optional<std::vector<BoxPoint>> Rectangle(const Value* location) {
    if (location == nullptr || location->kind != Value::Kind::Object) {
        return std::nullopt;
    }
    const auto left = Coordinate(location->Find("left"));
    const auto top = Coordinate(location->Find("top"));
    const auto width = Coordinate(location->Find("width"));
    const auto height = Coordinate(location->Find("height"));
    if (!left || !top || !width || !height) {
        return std::nullopt;
    }
    const double r = *left + *width;
    const double b = *top + *height;
    return std::vector<BoxPoint>{{*left, *top}, {r, *top}, {r, b}, {*left, b}};
}

// The element's outline, the most exact one given; nullopt when the object has none usable.
std::optional<std::vector<BoxPoint>> Outline(const Value& object) {
    auto usable = [](std::optional<std::vector<BoxPoint>>& found) {
        return found && Area(*found) > 0;
    };
    // Tried in turn: most elements have only the last.
    if (auto found = Polygon(object.Find("vertexes_location")); usable(found)) {
        return found;
    }
    if (auto found = Polygon(object.Find("finegrained_vertexes_location")); usable(found)) {
        return found;
    }
    if (auto found = Rectangle(object.Find("location")); usable(found)) {
        return found;
    }
    return std::nullopt;
}

BoxRect BoundsOf(const std::vector<BoxPoint>& corners) {
    BoxRect r{corners.front().x, corners.front().y, corners.front().x, corners.front().y};
    for (const BoxPoint& p : corners) {
        r.left = std::min(r.left, p.x);
        r.top = std::min(r.top, p.y);
        r.right = std::max(r.right, p.x);
        r.bottom = std::max(r.bottom, p.y);
    }
    return r;
}

std::optional<std::string> Text(const Value* v) {
    if (v == nullptr) {
        return std::nullopt;
    }
    if (v->kind == Value::Kind::String || v->kind == Value::Kind::Number) {
        return v->text;
    }
    if (v->kind == Value::Kind::Array) {  // a code's "text" is a list of strings
        std::string joined;
        for (const Value& e : v->elements) {
            if (e.kind == Value::Kind::String) {
                joined += (joined.empty() ? "" : "\n") + e.text;
            }
        }
        return joined;
    }
    return std::nullopt;
}

std::string WordsOf(const Value& element) {
    for (const char* name : {"words", "char", "number", "word", "text"}) {
        if (auto text = Text(element.Find(name))) {
            return std::move(*text);
        }
    }
    return {};
}

bool IsOutlineMember(std::string_view name) {
    return name == "location" || name == "vertexes_location" ||
           name == "finegrained_vertexes_location";
}

// Where a value sits in the answer, which decides what an element found there is.
enum class Place : std::uint8_t { Root, RootMember, Named, Listed };

class Finder {
public:
    AnswerBoxes result;

    void Visit(const Value& v, Place place, std::string_view name,
               std::optional<std::size_t> owner) {
        if (v.kind == Value::Kind::Array) {
            // The elements of a named field's list are that field's; any other list's are lines.
            const Place inner = place == Place::Named ? Place::Named : Place::Listed;
            for (const Value& e : v.elements) {
                Visit(e, inner, name, owner);
            }
            return;
        }
        if (v.kind != Value::Kind::Object) {
            return;
        }
        if (place != Place::Root) {
            if (auto corners = Outline(v)) {
                owner = Add(v, std::move(*corners), place, name, owner);
            }
        }
        for (const json::Member& m : v.members) {
            if (IsOutlineMember(m.name)) {
                continue;
            }
            const Place inner = place == Place::Root ? Place::RootMember : Place::Named;
            // Inside an element, a list keeps its own place: a line's "chars" are listed.
            Visit(m.value, inner, m.name, owner);
        }
    }

private:
    std::size_t Add(const Value& v, std::vector<BoxPoint> corners, Place place,
                    std::string_view name, std::optional<std::size_t> owner) {
        TextBox box;
        box.words = WordsOf(v);
        box.bounds = BoundsOf(corners);
        box.corners = std::move(corners);
        if (owner) {
            box.kind = BoxKind::Part;
            box.parent = *owner;
            result.parts.push_back(std::move(box));
            return *owner;
        }
        if (place == Place::Named) {
            box.kind = BoxKind::Field;
            box.name = name;
        }
        result.boxes.push_back(std::move(box));
        return result.boxes.size() - 1;
    }
};

double Cross(BoxPoint o, BoxPoint a, BoxPoint b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

bool OnSegment(BoxPoint p, BoxPoint a, BoxPoint b) {
    return Cross(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
           std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}

bool SegmentsMeet(BoxPoint a, BoxPoint b, BoxPoint c, BoxPoint d) {
    const double d1 = Cross(c, d, a);
    const double d2 = Cross(c, d, b);
    const double d3 = Cross(a, b, c);
    const double d4 = Cross(a, b, d);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) {
        return true;
    }
    return OnSegment(a, c, d) || OnSegment(b, c, d) || OnSegment(c, a, b) || OnSegment(d, a, b);
}

bool InRect(const BoxRect& r, BoxPoint p) {
    return r.left <= p.x && p.x <= r.right && r.top <= p.y && p.y <= r.bottom;
}

}  // namespace

BoxRect BoxRect::Spanning(BoxPoint a, BoxPoint b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

std::optional<BoxRect> ElementBounds(const json::Value& element) {
    if (auto corners = Outline(element)) {
        return BoundsOf(*corners);
    }
    return std::nullopt;
}

AnswerBoxes FindBoxes(std::string_view answer) {
    Value root;
    try {
        root = json::ParseTree(answer);
    } catch (const json::ParseError&) {
        return {};
    }
    if (root.kind != Value::Kind::Object) {
        return {};
    }
    if (const Value* code = root.Find("error_code")) {
        AnswerBoxes failed;
        failed.error = code->text;
        if (const Value* msg = root.Find("error_msg"); msg != nullptr && !msg->text.empty()) {
            failed.error += " " + msg->text;
        }
        return failed;
    }

    Finder finder;
    finder.Visit(root, Place::Root, {}, std::nullopt);
    AnswerBoxes found = std::move(finder.result);

    // Into reading order; the parts follow their boxes to the new places.
    const std::vector<std::size_t> order = ReadingOrder(found.boxes);
    std::vector<std::size_t> placeOf(order.size());
    std::vector<TextBox> sorted;
    sorted.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        placeOf[order[i]] = i;
        sorted.push_back(std::move(found.boxes[order[i]]));
    }
    found.boxes = std::move(sorted);
    for (TextBox& part : found.parts) {
        part.parent = placeOf[part.parent];
    }
    return found;
}

std::vector<std::size_t> ReadingOrder(std::span<const TextBox> boxes) {
    // The bounds alone, side by side: sorting by them does not wade through the boxes' words.
    struct Place {
        BoxRect bounds;
        std::size_t index = 0;  // among boxes
        std::size_t row = 0;
        std::size_t rank = 0;  // among the boxes by their tops
    };
    std::vector<Place> byTop(boxes.size());
    for (std::size_t i = 0; i < byTop.size(); ++i) {
        byTop[i].bounds = boxes[i].bounds;
        byTop[i].index = i;
    }
    std::stable_sort(byTop.begin(), byTop.end(),
                     [](const Place& a, const Place& b) { return a.bounds.top < b.bounds.top; });

    // Each row is measured by its first box, so that a chain of slightly lower boxes cannot
    // pull the whole page into one row. Boxes come by their tops, so a row's first box never
    // starts below a later box's centre; a box starts a row only when its centre is below the
    // bottom of every row's first box. The rows' first boxes therefore have rising bottoms
    // and middles: those that reach down to a centre are a tail of the rows, and the one
    // whose middle is nearest lies where the centre would go among the middles. Both are
    // found by halving, which keeps an answer of many thousand lines quick.
    std::vector<double> bottoms;  // of each row's first box
    std::vector<double> middles;
    std::vector<double> tops;
    for (std::size_t k = 0; k < byTop.size(); ++k) {
        Place& place = byTop[k];
        const BoxRect& b = place.bounds;
        const double centre = (b.top + b.bottom) / 2;
        const std::size_t rows = tops.size();
        const auto from = static_cast<std::size_t>(
            std::lower_bound(bottoms.begin(), bottoms.end(), centre) - bottoms.begin());
        const auto above = static_cast<std::size_t>(
            std::lower_bound(middles.begin() + static_cast<std::ptrdiff_t>(from), middles.end(),
                             centre) -
            middles.begin());
        std::size_t row = rows;  // none yet
        if (above < rows) {
            row = above;
        }
        if (above > from) {
            // Ties go to the earlier row: the first of those as near as the one just above.
            const double nearest = std::fabs(centre - middles[above - 1]);
            if (row == rows || nearest <= std::fabs(centre - middles[row])) {
                row = static_cast<std::size_t>(
                    std::partition_point(
                        middles.begin() + static_cast<std::ptrdiff_t>(from),
                        middles.begin() + static_cast<std::ptrdiff_t>(above - 1),
                        [&](double middle) { return std::fabs(centre - middle) > nearest; }) -
                    middles.begin());
            }
        }
        if (row == rows || centre < tops[row]) {
            row = rows;
            tops.push_back(b.top);
            bottoms.push_back(b.bottom);
            middles.push_back((b.top + b.bottom) / 2);
        }
        place.row = row;
        place.rank = k;
    }

    // Rows in the order they began; in a row, left to right, ties by their tops.
    std::sort(byTop.begin(), byTop.end(), [](const Place& a, const Place& b) {
        if (a.row != b.row) {
            return a.row < b.row;
        }
        if (a.bounds.left != b.bounds.left) {
            return a.bounds.left < b.bounds.left;
        }
        return a.rank < b.rank;
    });
    std::vector<std::size_t> order(byTop.size());
    for (std::size_t k = 0; k < byTop.size(); ++k) {
        order[k] = byTop[k].index;
    }
    return order;
}

bool Contains(const TextBox& box, BoxPoint p) {
    const auto& c = box.corners;
    if (c.empty() || !InRect(box.bounds, p)) {
        return false;
    }
    bool inside = false;
    for (std::size_t i = 0, j = c.size() - 1; i < c.size(); j = i++) {
        if (OnSegment(p, c[j], c[i])) {
            return true;
        }
        if ((c[i].y > p.y) != (c[j].y > p.y) &&
            p.x < (c[j].x - c[i].x) * (p.y - c[i].y) / (c[j].y - c[i].y) + c[i].x) {
            inside = !inside;
        }
    }
    return inside;
}

bool Touches(const TextBox& box, const BoxRect& r) {
    const auto& c = box.corners;
    if (c.empty() || box.bounds.right < r.left || r.right < box.bounds.left ||
        box.bounds.bottom < r.top || r.bottom < box.bounds.top) {
        return false;
    }
    if (std::any_of(c.begin(), c.end(), [&](BoxPoint p) { return InRect(r, p); })) {
        return true;
    }
    const BoxPoint rc[] = {
        {r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
    if (std::any_of(std::begin(rc), std::end(rc), [&](BoxPoint p) { return Contains(box, p); })) {
        return true;
    }
    for (std::size_t i = 0; i < c.size(); ++i) {
        for (std::size_t k = 0; k < 4; ++k) {
            if (SegmentsMeet(c[i], c[(i + 1) % c.size()], rc[k], rc[(k + 1) % 4])) {
                return true;
            }
        }
    }
    return false;
}

int BoxAt(std::span<const TextBox> boxes, BoxPoint p) {
    int best = -1;
    double bestArea = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (Contains(boxes[i], p)) {
            const double area = Area(boxes[i].corners);
            if (best < 0 || area < bestArea) {
                best = static_cast<int>(i);
                bestArea = area;
            }
        }
    }
    return best;
}

std::vector<std::size_t> BoxesTouching(std::span<const TextBox> boxes, const BoxRect& r) {
    std::vector<std::size_t> touched;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (Touches(boxes[i], r)) {
            touched.push_back(i);
        }
    }
    return touched;
}

std::string SelectionText(std::span<const TextBox> boxes, std::span<const std::size_t> selected) {
    std::vector<std::size_t> picked(selected.begin(), selected.end());
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    std::string text;
    for (const std::size_t i : picked) {
        if (i < boxes.size() && !boxes[i].words.empty()) {
            text += (text.empty() ? "" : "\n") + boxes[i].words;
        }
    }
    return text;
}

}  // namespace pv
