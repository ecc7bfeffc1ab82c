// From recognised glyphs to lines: blanks between words, boxes, the language.

#include <gtest/gtest.h>

#include "standin/readings/Lines.h"

namespace standin {
namespace {

// Top, width and height are the same for each glyph, so a case varies just the text, the word
// start, the left edge and the confidence. Glyphs made without a left edge lie on top of each
// other, which is fine where only the words are compared.
Glyph G(std::string text, bool wordStart, int left = 0, float confidence = 0.9f) {
    return Glyph{std::move(text), Box{left, 10, 10, 20}, confidence, wordStart};
}

TEST(StandinLines, JoinsWordsWithBlanksExceptBetweenChineseCharacters) {
    struct Case {
        const char* name;
        std::vector<Glyph> glyphs;
        bool digitsOnly;
        std::string words;  // empty: the line is dropped
    };
    // wordStart is set on each Chinese character too, so a blank depends on both neighbours: 中
    // then 文 get none, 中 then A get one. With digitsOnly the other glyphs go but word limits stay:
    // Tel 20 x 7 gives "20 7", and a12 gives "12" although its word start sat on the dropped a.
    const std::vector<Case> cases = {
        {"latin words", {G("H", true), G("i", false), G("y", true), G("o", false)}, false, "Hi yo"},
        {"chinese characters",
         {G("中", true), G("文", true), G("，", true), G("好", true)},
         false,
         "中文，好"},
        {"chinese beside latin",
         {G("中", true), G("A", true), G("B", false), G("文", true)},
         false,
         "中 AB 文"},
        {"digits only",
         {G("T", true), G("e", false), G("l", false), G("2", true), G("0", false), G("x", true),
          G("7", true)},
         true,
         "20 7"},
        {"digits inside a word stay together",
         {G("a", true), G("1", false), G("2", false)},
         true,
         "12"},
        {"no digits at all", {G("A", true), G("B", true)}, true, ""},
        {"blank glyphs", {G(" ", true), G("", true)}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageText page;
        page.lines.push_back(c.glyphs);
        const auto lines = BuildLines(page, c.digitsOnly);
        // No words expected means no line at all, not a line with empty words.
        if (c.words.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].words, c.words);
        }
    }
}

TEST(StandinLines, BoxesSurroundTheGlyphsKept) {
    PageText page;
    page.lines.push_back({G("A", true, 0), G("1", true, 50), G("2", false, 70), G("B", true, 200)});
    const auto all = BuildLines(page, false);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].box.left, 0);
    // The right edge is that of B, 200 + 10, so the width is 210 - 0. With digits only the box
    // shrinks to the kept glyphs: 50 to 70 + 10, a width of 30.
    EXPECT_EQ(all[0].box.width, 210);
    const auto digits = BuildLines(page, true);
    ASSERT_EQ(digits.size(), 1u);
    EXPECT_EQ(digits[0].box.left, 50);
    EXPECT_EQ(digits[0].box.width, 30);
    EXPECT_EQ(digits[0].glyphs.size(), 2u);
}

TEST(StandinLines, DetectsTheLanguageOfTheText) {
    struct Case {
        std::vector<std::string> words;
        int language;
    };
    // Han characters beside Latin words give 3, but beside kana they give 1. The accent in Olá
    // keeps the result at 0, and text without letters gives -1, as does having no lines.
    const std::vector<Case> cases = {
        {{"欢迎使用", "Hello"}, 3},
        {{"Hello", "Olá"}, 0},
        {{"ひらがな", "漢字"}, 1},
        {{"한국어"}, 2},
        {{"12 34"}, -1},
        {{}, -1},
    };
    for (const Case& c : cases) {
        std::vector<Line> lines;
        for (const std::string& w : c.words) {
            // Just the words are filled in, so the code has to come from the text.
            lines.push_back(Line{w, {}, {}});
        }
        EXPECT_EQ(DetectLanguage(lines), c.language) << ::testing::PrintToString(c.words);
    }
}

}  // namespace
}  // namespace standin
