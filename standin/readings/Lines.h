#pragma once
// From recognised glyphs to the lines of an answer.

#include <string>
#include <string_view>
#include <vector>

#include "standin/api/Recognition.h"

namespace standin {

struct Line {
    std::string words;
    Box box;                    // around the glyphs kept
    std::vector<Glyph> glyphs;  // the glyphs kept, in order
};

// Each line's text is the engine's own text of it. Where the engine gave none, its glyphs
// are joined: words are separated by one blank, except between two Chinese or Japanese
// characters, which are written together. digitsOnly keeps only the digits, words of digits
// separated by one blank. Lines left without text are dropped.
std::vector<Line> BuildLines(const PageText& page, bool digitsOnly);

// The glyphs of line from index first to last (exclusive) as a line of their own: words
// their texts joined without blanks, box around them.
Line Slice(const Line& line, std::size_t first, std::size_t last);
// The lines one after the other, as one line (an address over two lines).
Line Joined(const std::vector<Line>& parts);

// Lines that stand side by side (a label and its value read as two pieces) merged into one
// line per row, pieces left to right, the rows top to bottom.
std::vector<Line> MergeRows(std::vector<Line> lines);

// Code points of UTF-8 text; bytes that are not UTF-8 count as U+FFFD.
std::vector<char32_t> CodePoints(std::string_view s);
bool IsHan(char32_t c);
// One glyph that is an ASCII digit.
bool IsDigit(const Glyph& g);

// The language of the recognised text, as the stand-in reports it: 3 Chinese, 1 Japanese,
// 2 Korean, 0 Latin script, -1 unknown.
int DetectLanguage(const std::vector<Line>& lines);

}  // namespace standin
