// The boxes of answers of every shape, their reading order, hit tests and the text of a
// selection.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "recognition/AnswerBoxes.h"

namespace {

using pv::BoxKind;
using pv::BoxPoint;
using pv::BoxRect;
using pv::TextBox;

// The reading order as first written, comparing each box with every row: the reference that
// the faster one must match.
std::vector<std::size_t> QuadraticReadingOrder(const std::vector<TextBox>& boxes) {
    // Indices are sorted, not boxes, since the result is an order of indices. Stable sorting keeps
    // boxes with equal tops in the order of the answer.
    std::vector<std::size_t> byTop(boxes.size());
    std::iota(byTop.begin(), byTop.end(), std::size_t{0});
    std::stable_sort(byTop.begin(), byTop.end(), [&](std::size_t a, std::size_t b) {
        return boxes[a].bounds.top < boxes[b].bounds.top;
    });
    std::vector<std::vector<std::size_t>> rows;
    for (const std::size_t i : byTop) {
        const BoxRect& b = boxes[i].bounds;
        const double centre = (b.top + b.bottom) / 2;
        std::vector<std::size_t>* row = nullptr;
        double nearest = 0;
        for (auto& r : rows) {
            // A row is measured by its first box alone, the topmost, and does not grow as others
            // join. With a first box from 10 to 40, a box from 14 to 44 has its centre at 29 and
            // joins; the edges themselves count as inside.
            const BoxRect& first = boxes[r.front()].bounds;
            if (first.top <= centre && centre <= first.bottom) {
                const double distance = std::fabs(centre - (first.top + first.bottom) / 2);
                // The strict comparison leaves a box equally near to two rows in the one opened
                // earlier. A faster version has to settle such ties the same way.
                if (row == nullptr || distance < nearest) {
                    row = &r;
                    nearest = distance;
                }
            }
        }
        if (row != nullptr) {
            row->push_back(i);
        } else {
            rows.push_back({i});
        }
    }
    std::vector<std::size_t> order;
    for (auto& r : rows) {
        // Within a row only the left edge counts, so a box slightly lower can come first. Boxes
        // with the same left edge stay in order of their tops.
        std::stable_sort(r.begin(), r.end(), [&](std::size_t a, std::size_t b) {
            return boxes[a].bounds.left < boxes[b].bounds.left;
        });
        order.insert(order.end(), r.begin(), r.end());
    }
    return order;
}

// Gives the bare member, without a comma, to be joined into a larger object. The answer holds a
// width and a height while BoxRect holds right and bottom, so Loc(10, 60, 200, 30) is expected as
// {10, 60, 210, 90}.
std::string Loc(int left, int top, int width, int height) {
    return R"("location":{"left":)" + std::to_string(left) + R"(,"top":)" + std::to_string(top) +
           R"(,"width":)" + std::to_string(width) + R"(,"height":)" + std::to_string(height) + "}";
}

// What a test expects of one box: kind, name, words, bounding rectangle.
struct Expected {
    BoxKind kind;
    std::string name;
    std::string words;
    BoxRect bounds;
};

TEST(AnswerBoxes, OfEveryShapeOfAnswer) {
    // A tilted box is expected with the rectangle around its corners: x runs from 8 to 90 and y
    // from 100 to 130.
    const std::string quad =
        R"("vertexes_location":[{"x":10,"y":100},{"x":90,"y":110},{"x":88,"y":130},{"x":8,"y":120}])";
    struct Case {
        const char* what;
        std::string answer;
        std::vector<Expected> boxes;  // in reading order
        std::size_t parts;
        std::string error;
    };
    // Words without a usable position give no box. A position is unusable if a coordinate is text,
    // missing, infinite or as far out as 5e6, or if there are only two vertexes. Where several
    // positions are given, vertexes_location counts before location. Words_result may be a list,
    // giving lines, or an object with named fields, giving fields that carry their name; a plate's
    // number serves as its words. An array as root gives nothing, even if its elements look like
    // lines.
    const Case cases[] = {
        {"lines with location, in reading order whatever the answer's order",
         R"({"log_id":1,"words_result_num":3,"words_result":[)"
         R"({"words":"second",)" +
             Loc(10, 60, 200, 30) +
             R"(},)"
             R"({"words":"first",)" +
             Loc(10, 10, 200, 30) +
             R"(},)"
             R"({"words":"third",)" +
             Loc(10, 110, 200, 30) + "}]}",
         {{BoxKind::Line, "", "first", {10, 10, 210, 40}},
          {BoxKind::Line, "", "second", {10, 60, 210, 90}},
          {BoxKind::Line, "", "third", {10, 110, 210, 140}}},
         0,
         ""},
        {"two columns on one row: left first, though a little lower",
         R"({"words_result":[{"words":"right",)" + Loc(300, 10, 100, 30) + R"(},{"words":"left",)" +
             Loc(10, 14, 100, 30) + "}]}",
         {{BoxKind::Line, "", "left", {10, 14, 110, 44}},
          {BoxKind::Line, "", "right", {300, 10, 400, 40}}},
         0,
         ""},
        {"characters are parts of their line",
         R"({"words_result":[{"words":"ab",)" + Loc(0, 0, 20, 10) + R"(,"chars":[{"char":"a",)" +
             Loc(0, 0, 10, 10) + R"(},{"char":"b",)" + Loc(10, 0, 10, 10) + "}]}]}",
         {{BoxKind::Line, "", "ab", {0, 0, 20, 10}}},
         2,
         ""},
        {"vertexes_location wins over location",
         R"({"words_result":[{"words":"tilted",)" + Loc(0, 0, 5, 5) + "," + quad + "}]}",
         {{BoxKind::Line, "", "tilted", {8, 100, 90, 130}}},
         0,
         ""},
        {"finegrained polygon, coordinates as decimals",
         R"({"words_result":[{"words":"curve","finegrained_vertexes_location":[)"
         R"({"x":0.5,"y":0},{"x":10,"y":2},{"x":20,"y":0},{"x":20,"y":8},{"x":0.5,"y":8}]}]})",
         {{BoxKind::Line, "", "curve", {0.5, 0, 20, 8}}},
         0,
         ""},
        {"identity card: named fields, the one not found skipped",
         R"({"log_id":1,"words_result_num":3,"image_status":"normal","words_result":{)"
         R"("住址":{)" +
             Loc(50, 200, 300, 60) +
             R"(,"words":"北京市东城区"},)"
             R"("姓名":{)" +
             Loc(50, 40, 120, 30) +
             R"(,"words":"张伟明"},)"
             R"("民族":{)" +
             Loc(0, 0, 0, 0) + R"(,"words":""}}})",
         {{BoxKind::Field, "姓名", "张伟明", {50, 40, 170, 70}},
          {BoxKind::Field, "住址", "北京市东城区", {50, 200, 350, 260}}},
         0,
         ""},
        {"a field's list of located items keeps the field's name",
         R"({"words_result":{"CommodityName":[{"word":"茶叶",)" + Loc(0, 0, 40, 10) + "}]}}",
         {{BoxKind::Field, "CommodityName", "茶叶", {0, 0, 40, 10}}},
         0,
         ""},
        {"licence plate, one",
         R"({"log_id":1,"words_result":{"color":"blue","number":"京A12345",)"
         R"("probability":[0.99,0.98],"vertexes_location":[{"x":360,"y":304},{"x":1040,"y":304},)"
         R"({"x":1040,"y":516},{"x":360,"y":516}]}})",
         {{BoxKind::Line, "", "京A12345", {360, 304, 1040, 516}}},
         0,
         ""},
        {"licence plates, multi_detect",
         R"({"words_result":[{"color":"yellow","number":"沪B54321","vertexes_location":[)"
         R"({"x":500,"y":0},{"x":600,"y":0},{"x":600,"y":40},{"x":500,"y":40}]},)"
         R"({"color":"blue","number":"京A12345","vertexes_location":[)"
         R"({"x":0,"y":2},{"x":100,"y":2},{"x":100,"y":42},{"x":0,"y":42}]}]})",
         {{BoxKind::Line, "", "京A12345", {0, 2, 100, 42}},
          {BoxKind::Line, "", "沪B54321", {500, 0, 600, 40}}},
         0,
         ""},
        {"VIN",
         R"({"words_result_num":1,"words_result":[{"words":"LSVAU2180N2183294",)" +
             Loc(5, 6, 70, 8) + "}]}",
         {{BoxKind::Line, "", "LSVAU2180N2183294", {5, 6, 75, 14}}},
         0,
         ""},
        {"bank card: no positions",
         R"({"result":{"bank_card_number":"6222 0212 3456 7890 128","valid_date":"09/29"}})",
         {},
         0,
         ""},
        {"codes: no positions",
         R"({"codes_result_num":1,"codes_result":[{"type":"QR_CODE","text":["x"]}]})",
         {},
         0,
         ""},
        {"lines without positions", R"({"words_result":[{"words":"x"}]})", {}, 0, ""},
        {"bad coordinates: text, missing, infinite, too far",
         R"({"words_result":[{"words":"a","location":{"left":"1","top":0,"width":5,"height":5}},)"
         R"({"words":"b","location":{"left":1,"top":0,"width":5}},)"
         R"({"words":"c","location":{"left":1e999,"top":0,"width":5,"height":5}},)"
         R"({"words":"d","vertexes_location":[{"x":0,"y":0},{"x":5e6,"y":0},{"x":0,"y":5}]},)"
         R"({"words":"e","vertexes_location":[{"x":0,"y":0},{"x":5,"y":5}]}]})",
         {},
         0,
         ""},
        {"error answer",
         R"({"log_id":1,"error_code":216201,"error_msg":"image format error"})",
         {},
         0,
         "216201 image format error"},
        {"not JSON", "<html>502</html>", {}, 0, ""},
        {"array root", "[" + std::string("{\"words\":\"x\",") + Loc(0, 0, 5, 5) + "}]", {}, 0, ""},
    };
    for (const Case& c : cases) {
        const pv::AnswerBoxes found = pv::FindBoxes(c.answer);
        // ASSERT, because the loop below indexes the found boxes by the expected count.
        ASSERT_EQ(found.boxes.size(), c.boxes.size()) << c.what;
        for (std::size_t i = 0; i < c.boxes.size(); ++i) {
            const TextBox& b = found.boxes[i];
            EXPECT_EQ(b.kind, c.boxes[i].kind) << c.what << " #" << i;
            EXPECT_EQ(b.name, c.boxes[i].name) << c.what << " #" << i;
            EXPECT_EQ(b.words, c.boxes[i].words) << c.what << " #" << i;
            EXPECT_EQ(b.bounds, c.boxes[i].bounds) << c.what << " #" << i;
        }
        EXPECT_EQ(found.parts.size(), c.parts) << c.what;
        // For an error answer the code and the message are joined by a space. Text that is not
        // JSON must give an empty result and an empty error, not an exception.
        EXPECT_EQ(found.error, c.error) << c.what;
    }
}

TEST(AnswerBoxes, PartsFollowTheirLineIntoReadingOrder) {
    const pv::AnswerBoxes found =
        pv::FindBoxes(R"({"words_result":[{"words":"low",)" + Loc(0, 50, 20, 10) +
                      R"(,"chars":[{"char":"l",)" + Loc(0, 50, 5, 10) + R"(}]},{"words":"high",)" +
                      Loc(0, 0, 20, 10) + R"(,"chars":[{"char":"h",)" + Loc(0, 0, 5, 10) + "}]}]}");
    ASSERT_EQ(found.parts.size(), 2U);
    for (const TextBox& part : found.parts) {
        EXPECT_EQ(part.kind, BoxKind::Part);
        // The parent is an index into boxes, so it must be renumbered when they are sorted. "low"
        // comes first in the answer but second in reading order; with its old index 0 the part "l"
        // would point at "high" and the first letters would differ.
        EXPECT_EQ(found.boxes[part.parent].words.front(), part.words.front()) << part.words;
    }
}

TEST(AnswerBoxes, ReadingOrderIsTheOrderOfComparingEveryRow) {
    // Layouts drawn at random from a few generators that pages and hostile answers resemble;
    // small coordinate ranges make ties, equal tops and shared edges common.
    struct Layout {
        const char* what;
        // Gets the generator and the index of the box, so that a layout can be random, regular or
        // both.
        std::function<BoxRect(std::mt19937&, int)> box;
    };
    // Both ends are included. The layouts hold this lambda by reference, so it has to be declared
    // before them and outlive them.
    auto uniform = [](std::mt19937& rng, int from, int to) {
        return std::uniform_int_distribution<int>(from, to)(rng);
    };
    const Layout layouts[] = {
        {"lines of a page, jittered",
         [&](std::mt19937& rng, int i) {
             // The integer division puts four boxes on each line, 30 apart: box 5 has its top near
             // 30 and its left edge near 120. The shifts are smaller than the gaps, as on a
             // slightly uneven page.
             const double top = (i / 4) * 30 + uniform(rng, -6, 6);
             const double left = (i % 4) * 120 + uniform(rng, -5, 5);
             return BoxRect{left, top, left + 100, top + 20 + uniform(rng, -4, 4)};
         }},
        {"boxes of any size anywhere, on a coarse grid",
         [&](std::mt19937& rng, int) {
             // Width and height may be zero. The centre of a box without height lies on both its
             // edges, which tests the inclusive comparisons.
             const double top = uniform(rng, 0, 40);
             const double left = uniform(rng, 0, 40);
             return BoxRect{left, top, left + uniform(rng, 0, 12), top + uniform(rng, 0, 12)};
         }},
        {"tall and flat boxes mixed, in fractions",
         [&](std::mt19937& rng, int) {
             // Quarters and halves are exact in binary, so no rounding blurs a tie between
             // centres. Heights run from 0 to 1.5 or from 10 to 100, so a flat box often lies
             // within several tall rows. The left edges are all equal, which leaves the order
             // within a row to the stable sort.
             const double top = uniform(rng, 0, 400) / 4.0;
             const double height =
                 uniform(rng, 0, 1) != 0 ? uniform(rng, 0, 3) / 2.0 : uniform(rng, 20, 200) / 2.0;
             return BoxRect{0, top, 10, top + height};
         }},
        {"one box repeated",
         [](std::mt19937&, int) {
             // All boxes share one row and tie on everything, so the order must be that of the
             // input.
             return BoxRect{5, 5, 50, 25};
         }},
        {"a staircase, each step a little lower",
         [](std::mt19937&, int i) {
             // Shows that a row does not grow: box 0 spans 0 to 10 and takes box 1, whose centre
             // is 8, but not box 2, whose centre is 11, although box 1 reaches down to 13. The
             // rows come out as pairs.
             return BoxRect{static_cast<double>(i), i * 3.0, i + 10.0, i * 3.0 + 10};
         }},
        {"rows that grow ever taller",
         [](std::mt19937&, int i) {
             // Each of the first 30 boxes opens a row, as its centre lies just below the bottom of
             // the one before: box 3 has its centre at 7 and box 2 ends at 6. Then the heights
             // start again at 1, and such a box lies within many rows at once, where the nearest
             // centre decides.
             const double top = i;
             return BoxRect{0, top, 5, top + std::pow(2.0, i % 30)};
         }},
    };
    for (const Layout& layout : layouts) {
        for (const unsigned seed : {1U, 2U, 3U}) {
            // One generator serves all the counts of a seed, so each larger set goes on with new
            // draws. Which values come out does not matter, since both orders are computed from
            // the same boxes.
            std::mt19937 rng(seed);
            for (const int count : {0, 1, 2, 5, 40, 400}) {
                std::vector<TextBox> boxes(static_cast<std::size_t>(count));
                for (int i = 0; i < count; ++i) {
                    // Only the bounds are filled in, as the reference reads nothing else.
                    boxes[static_cast<std::size_t>(i)].bounds = layout.box(rng, i);
                }
                EXPECT_EQ(pv::ReadingOrder(boxes), QuadraticReadingOrder(boxes))
                    << layout.what << ", seed " << seed << ", " << count << " boxes";
            }
        }
    }
}

TEST(AnswerBoxes, HitTestsAndSelection) {
    // Two lines, a tilted quadrilateral, and a small box inside the first line.
    const pv::AnswerBoxes found =
        pv::FindBoxes(R"({"words_result":[{"words":"one",)" + Loc(0, 0, 100, 20) +
                      R"(},{"words":"two",)" + Loc(0, 40, 100, 20) +
                      R"(},{"words":"tilt","vertexes_location":[)"
                      R"({"x":200,"y":0},{"x":240,"y":40},{"x":200,"y":80},{"x":160,"y":40}]},)"
                      R"({"words":"","location":{"left":10,"top":5,"width":10,"height":10}}]})");
    const auto& boxes = found.boxes;
    // The order is settled first because the tables below refer to boxes by index. The tilted box
    // has its centre at 40, outside the 0 to 20 of "one", so it opens a row from 0 to 80. "two",
    // with its centre at 50, joins that row. The small box, with its centre at 10, lies within
    // both rows but is nearer to "one".
    ASSERT_EQ(boxes.size(), 4U);
    // Reading order: the first row holds "one" and the small box inside it; the tilted box
    // reaches down to the second line, which stands left of it in the same row.
    ASSERT_EQ(boxes[0].words, "one");
    ASSERT_EQ(boxes[1].words, "");
    ASSERT_EQ(boxes[2].words, "two");
    ASSERT_EQ(boxes[3].words, "tilt");

    struct Point {
        BoxPoint p;
        int box;
    };
    // The expected value is an index, or -1 for no box. At (15, 10) the small box wins over the
    // line around it, and corners such as (0, 0) and (100, 20) belong to their box. The tilted box
    // covers the points whose distances from (200, 40) in x and y add up to at most 40: at (165,
    // 5) they add up to 70, so that is a miss although it lies within the bounds.
    const Point points[] = {
        {{50, 10}, 0},  {{15, 10}, 1},  {{0, 0}, 0},     {{100, 20}, 0}, {{50, 30}, -1},
        {{200, 40}, 3}, {{165, 5}, -1}, {{235, 75}, -1}, {{50, 50}, 2},  {{-1, 10}, -1},
    };
    for (const Point& pt : points) {
        EXPECT_EQ(pv::BoxAt(boxes, pt.p), pt.box) << pt.p.x << "," << pt.p.y;
    }

    struct Drag {
        BoxPoint from, to;
        std::vector<std::size_t> touched;
    };
    // Spanning puts the corners in order, so the drag from (120, 18) to (30, 55) covers x from 30
    // to 120 and y from 18 to 55. It misses the small box, which ends at x 20. The indices are
    // expected in ascending order. A click is a rectangle without size and must be handled like
    // the others.
    const Drag drags[] = {
        {{5, 45}, {20, 50}, {2}},       // inside the second line
        {{120, 18}, {30, 55}, {0, 2}},  // across both lines, dragged up-left
        {{165, 2}, {175, 12}, {}},      // in the tilted box's bounds, outside it
        {{170, 5}, {230, 6}, {3}},      // through its tip: no corner of either inside the other
        {{190, 20}, {210, 60}, {3}},    // inside it
        {{-10, -10}, {300, 300}, {0, 1, 2, 3}},
        {{120, 30}, {120, 30}, {}},  // a click on nothing
    };
    for (const Drag& d : drags) {
        EXPECT_EQ(pv::BoxesTouching(boxes, BoxRect::Spanning(d.from, d.to)), d.touched)
            << d.from.x << "," << d.from.y;
    }

    // Unsorted and with 2 given twice, yet each line appears once and in reading order. Box 1 has
    // no words and adds no blank line, and no line break follows the last line.
    const std::vector<std::size_t> some{2, 0, 1, 2};
    EXPECT_EQ(pv::SelectionText(boxes, some), "one\ntwo");
    EXPECT_EQ(pv::SelectionText(boxes, std::vector<std::size_t>{}), "");
}

}  // namespace
