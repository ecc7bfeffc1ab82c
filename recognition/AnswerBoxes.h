#pragma once
// Where the words of an answer are on the picture: the boxes of every located element of
// any answer shape, in reading order, with hit tests and the text of a selection. Plain
// geometry in picture pixels; the window that draws it lives elsewhere.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace json {
struct Value;
}

namespace pv {

struct BoxPoint {
    double x = 0;
    double y = 0;
    bool operator==(const BoxPoint&) const = default;
};

// An axis-aligned rectangle; right and bottom are exclusive edges (left + width).
struct BoxRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    bool operator==(const BoxRect&) const = default;
    // The rectangle spanned by two corners in any order.
    static BoxRect Spanning(BoxPoint a, BoxPoint b);
};

enum class BoxKind : std::uint8_t {
    Line,   // an element of a list: a line of text, a plate of several, a VIN
    Field,  // a named field of a card or form
    Part,   // inside another box: a character of a line
};

struct TextBox {
    BoxKind kind = BoxKind::Line;
    std::string name;               // a field's name; empty for the others
    std::string words;              // what was read there
    std::vector<BoxPoint> corners;  // the outline in order: four for a rectangle, or the polygon
    BoxRect bounds;                 // the outline's bounding rectangle
    std::size_t parent = 0;         // a part's box among AnswerBoxes::boxes
};

struct AnswerBoxes {
    // Lines and fields, in reading order.
    std::vector<TextBox> boxes;
    // Located elements inside those (characters), in answer order.
    std::vector<TextBox> parts;
    // For an error answer, "<error_code> <error_msg>"; empty otherwise.
    std::string error;
};

// The boxes of an answer (raw or its display form). An element is an object with a
// "vertexes_location" (a quadrilateral of {x,y}), "finegrained_vertexes_location" (a
// polygon) or "location" ({left,top,width,height}), the first of these that is usable; its
// words are its "words", "char", "number", "word" or "text". An element in a list is a
// line; one that is the value of a named member of a nested object is a field under that
// name (a card's "姓名"); one that is the answer's own member (a single plate's
// "words_result") is a line. Elements found inside an element are its parts. Outlines with
// no area (a field that was not found), coordinates that are not finite numbers or beyond
// a million pixels are skipped. Text that is not JSON, or an error answer, has no boxes.
AnswerBoxes FindBoxes(std::string_view answer);

// The bounding rectangle of one element's outline, found as FindBoxes finds it; nullopt when
// the element has none usable.
std::optional<BoxRect> ElementBounds(const json::Value& element);

// Reading order: rows from top to bottom, a box joining the row whose first box its
// vertical centre falls within (the one whose centre is nearest); in a row, left to right.
// Ties keep the given order. Returns the indexes into boxes in that order. Takes
// O(n log n) for bounds as FindBoxes makes them (finite, top not below bottom).
std::vector<std::size_t> ReadingOrder(std::span<const TextBox> boxes);

// True when the point lies in the outline (edges included).
bool Contains(const TextBox& box, BoxPoint p);
// True when the outline and the rectangle share any point.
bool Touches(const TextBox& box, const BoxRect& r);

// The box under a point: of those containing it, the one with the smallest area (a box
// drawn inside another is reachable); -1 when none.
int BoxAt(std::span<const TextBox> boxes, BoxPoint p);

// Every box that the rectangle touches, in increasing index.
std::vector<std::size_t> BoxesTouching(std::span<const TextBox> boxes, const BoxRect& r);

// The words of the selected boxes (indexes into boxes, in any order, repeats ignored), in
// index order (the reading order of FindBoxes), one per line; boxes without words give no
// line.
std::string SelectionText(std::span<const TextBox> boxes, std::span<const std::size_t> selected);

}  // namespace pv
