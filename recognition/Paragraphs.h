#pragma once
// The recognised lines joined into paragraphs by where they stand: text copied from a
// picture is cut at every line end of the picture, and people want it whole again.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recognition/AnswerBoxes.h"

namespace pv {

struct ParagraphLine {
    std::string text;
    BoxRect box;
};

// The paragraphs of the lines, in reading order. Lines stand in blocks (a column: lines
// below each other that share most of their width); blocks are read top to bottom, side by
// side ones left to right. In a block a line continues into the next unless it is short
// (the next line's first word would have fitted after it before the block's right edge),
// the next is indented, or the gap between them is larger than the block's usual one. CJK
// lines are joined without a blank, Latin ones with one; a hyphen that breaks a Latin word
// at a line end goes.
std::vector<std::string> JoinParagraphs(std::span<const ParagraphLine> lines);

// The recognised text of an answer (the raw answer or its display form) with its lines
// joined into paragraphs, one paragraph a line. An answer whose lines carry no positions, or
// that is not a list of lines (a card's fields, tables), joins nothing: its recognised text
// as "复制识别文字" gives it (recognition/RecognisedText.h).
std::string ParagraphText(std::string_view answer);

}  // namespace pv
