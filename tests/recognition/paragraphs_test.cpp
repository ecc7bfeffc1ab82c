// Lines joined into paragraphs by where they stand: a table of layouts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recognition/Paragraphs.h"

namespace {

using pv::ParagraphLine;

// A line of text from its left edge and its row: CJK characters 20 wide, others 10, rows 30
// apart, 20 high.
ParagraphLine L(const std::string& text, double left, double row, double width) {
    // The box is left, top, right, bottom, so the width becomes a right edge: left 40, row 3,
    // width 160 gives {40, 90, 200, 110}. Whole rows leave a gap of 10 between lines, and a
    // fractional row widens it: row 2.6 has its top at 78, 28 below the bottom of row 1.
    return {text, {left, row * 30, left + width, row * 30 + 20}};
}

TEST(ParagraphsTest, LayoutsToParagraphs) {
    struct Case {
        const char* name;
        std::vector<ParagraphLine> lines;
        std::vector<std::string> paragraphs;
    };
    // Right edges and gaps decide here, so the numbers matter as much as the text. In the first
    // case the line that ends at 100 under lines ending at 200 closes its paragraph, while the
    // Latin edges 280, 250 and 230 still join. The title ends at 20 and its text starts at 45, a
    // gap of 25 against 10 inside a paragraph. The columns come in row by row, left and right in
    // turn, so the input order alone cannot give the expected result.
    const std::vector<Case> cases = {
        {"CJK lines join without a blank; a short last line ends the paragraph, an indented "
         "one starts the next",
         {L("识别的文字常常在每一", 0, 0, 200), L("行的末尾被截断，用户", 0, 1, 200),
          L("希望合并。", 0, 2, 100), L("第二段从缩进开始，", 40, 3, 160),
          L("一直到这里。", 0, 4, 120)},
         {"识别的文字常常在每一行的末尾被截断，用户希望合并。", "第二段从缩进开始，一直到这里。"}},
        {"Latin lines join with a blank, a ragged right edge included; a hyphen that breaks a "
         "word goes, one before a capital stays",
         {L("Recognition of scanned docu-", 0, 0, 280), L("ments is useful for Jean-", 0, 1, 250),
          L("Paul and for search and", 0, 2, 230), L("more.", 0, 3, 50)},
         {"Recognition of scanned documents is useful for Jean-Paul and for search and more."}},
        {"a larger gap between lines starts a paragraph",
         {L("第一段第一行写满了字", 0, 0, 200), L("第一段第二行写满了字", 0, 1, 200),
          L("第二段第一行写满了字", 0, 2.6, 200), L("第二段第二行写满了字", 0, 3.6, 200)},
         {"第一段第一行写满了字第一段第二行写满了字", "第二段第一行写满了字第二段第二行写满了字"}},
        {"two columns: the left one first, each joined on its own",
         {L("左栏第一行写满了字", 0, 0, 180), L("右栏第一行写满了字", 240, 0, 180),
          L("左栏第二行写满了字", 0, 1, 180), L("右栏第二行写满了字", 240, 1, 180),
          L("左栏完。", 0, 2, 80), L("右栏完。", 240, 2, 80)},
         {"左栏第一行写满了字左栏第二行写满了字左栏完。",
          "右栏第一行写满了字右栏第二行写满了字右栏完。"}},
        {"a line of its own (a title) stays apart from the text under it",
         {L("Title", 120, 0, 50), L("Body text that fills the whole", 0, 1.5, 300),
          L("line and then ends here.", 0, 2.5, 240)},
         {"Title", "Body text that fills the whole line and then ends here."}},
        {"no lines", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pv::JoinParagraphs(c.lines), c.paragraphs) << c.name;
    }
}

TEST(ParagraphsTest, FromAnswers) {
    // Located lines are joined; lines without positions, or some of them, join nothing.
    EXPECT_EQ(
        pv::ParagraphText(
            R"({"words_result":[{"words":"合并前","location":{"left":0,"top":0,"width":200,"height":20}},)"
            R"({"words":"合并后","location":{"left":0,"top":30,"width":60,"height":20}}]})"),
        "合并前合并后");
    // Without positions each line stays on its own, parted by a line break.
    EXPECT_EQ(pv::ParagraphText(R"({"words_result":[{"words":"一"},{"words":"二"}]})"), "一\n二");
    // One line without a location is enough to keep the whole answer unjoined, though the first
    // line has one.
    EXPECT_EQ(
        pv::ParagraphText(
            R"({"words_result":[{"words":"一","location":{"left":0,"top":0,"width":20,"height":20}},)"
            R"({"words":"二"}]})"),
        "一\n二");
    // An error answer gives empty text, not its message.
    EXPECT_EQ(pv::ParagraphText(R"({"error_code":17,"error_msg":"limit"})"), "");
}

}  // namespace
