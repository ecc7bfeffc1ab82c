#pragma once
// From recognised glyphs to the lines of an answer.

#include <string_view>
#include <vector>

#include "standin/Recognition.h"

namespace standin {

struct Line {
    std::string words;
    Box box;                    // around the glyphs kept
    std::vector<Glyph> glyphs;  // the glyphs kept, in order
};

// Joins each line's glyphs into its text: words are separated by one blank, except between
// two Chinese or Japanese characters, which are written together. digitsOnly keeps only the
// digits. Lines left without text are dropped.
std::vector<Line> BuildLines(const PageText& page, bool digitsOnly);

// The language of the recognised text, as the stand-in reports it: 3 Chinese, 1 Japanese,
// 2 Korean, 0 Latin script, -1 unknown.
int DetectLanguage(const std::vector<Line>& lines);

}  // namespace standin
