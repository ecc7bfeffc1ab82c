/*
 * Turns recognised glyphs into lines of text and provides the operations the field readers build
 * on: classifying characters, cutting, joining, merging into rows and guessing the language. A
 * Line carries its text, its glyphs and a box around them, and Slice and Joined rebuild all three
 * together. BuildLines may instead take the text from the engine, so words can hold blanks that
 * the glyphs lack; code that needs text and glyphs to agree should work from the glyphs or from a
 * Slice.
 */
#include "standin/readings/Lines.h"

#include <algorithm>
#include <cstdint>

namespace standin {

std::vector<char32_t> CodePoints(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the sequence. 京 is E4 BA AC: three bytes, starting
        // from 4 and taking in six bits from each of the others to reach 0x4EAC.
        std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
        // A stray continuation byte or a sequence cut off by the end gives 0xFFFD and moves on one
        // byte. Text that is not empty therefore gives at least one code point, which callers of
        // front() and back() depend on.
        if (i + len > s.size() || (b >= 0x80 && b < 0xC0)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

bool IsHan(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FFFF);
}

bool IsDigit(const Glyph& g) {
    return g.text.size() == 1 && g.text[0] >= '0' && g.text[0] <= '9';
}

namespace {

bool IsKana(char32_t c) {
    return c >= 0x3040 && c <= 0x30FF;
}

bool IsHangul(char32_t c) {
    return (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) ||
           (c >= 0x3130 && c <= 0x318F);
}

// Scripts written without blanks between words, and their punctuation.
bool IsUnspaced(char32_t c) {
    return IsHan(c) || IsKana(c) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF);
}

bool IsDigits(std::string_view s) {
    // all_of is true for an empty range, so emptiness needs its own test here.
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Also true for empty text, so BuildLines drops empty glyphs and its later calls of front() and
// back() have something to read.
bool IsBlank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

Box Union(const Box& a, const Box& b) {
    const int left = std::min(a.left, b.left);
    const int top = std::min(a.top, b.top);
    const int right = std::max(a.left + a.width, b.left + b.width);
    const int bottom = std::max(a.top + a.height, b.top + b.height);
    return Box{left, top, right - left, bottom - top};
}

}  // namespace

std::vector<Line> BuildLines(const PageText& page, bool digitsOnly) {
    std::vector<Line> lines;
    for (std::size_t i = 0; i < page.lines.size(); ++i) {
        const auto& glyphs = page.lines[i];
        Line line;
        bool pendingBlank = false;
        for (const Glyph& g : glyphs) {
            // Remembers a word start on a glyph that is about to be dropped, so the blank still
            // appears before the next glyph kept.
            pendingBlank = pendingBlank || g.wordStart;
            if (IsBlank(g.text) || (digitsOnly && !IsDigits(g.text))) {
                continue;
            }
            if (line.glyphs.empty()) {
                line.box = g.box;
            } else {
                line.box = Union(line.box, g.box);
                if (pendingBlank) {
                    const auto prev = CodePoints(line.words);
                    const auto next = CodePoints(g.text);
                    // A blank is left out only when both neighbours are unspaced script: between 中
                    // and 国 there is none, between 中 and A there is one.
                    if (!(IsUnspaced(prev.back()) && IsUnspaced(next.front()))) {
                        line.words.push_back(' ');
                    }
                }
            }
            pendingBlank = false;
            line.words += g.text;
            line.glyphs.push_back(g);
        }
        if (line.glyphs.empty()) {
            continue;
        }
        // The engine knows where its words part; joining glyphs only guesses it.
        if (!digitsOnly && i < page.lineTexts.size() && !page.lineTexts[i].empty()) {
            line.words = page.lineTexts[i];
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// last is clamped to the line's end, and a first at or past it gives an empty Line. The words are
// joined without blanks, whatever blanks the source line had.
Line Slice(const Line& line, std::size_t first, std::size_t last) {
    Line out;
    last = std::min(last, line.glyphs.size());
    for (std::size_t i = first; i < last; ++i) {
        const Glyph& g = line.glyphs[i];
        out.box = out.glyphs.empty() ? g.box : Union(out.box, g.box);
        out.words += g.text;
        out.glyphs.push_back(g);
    }
    return out;
}

// Expects lines with at least one glyph and some text, as BuildLines makes them. The result runs
// from top to bottom, with the pieces of each row from left to right.
std::vector<Line> MergeRows(std::vector<Line> lines) {
    // Specks of a photograph or pattern: a lone mark that is not a Chinese character, or a
    // mark or two far taller than the text around them.
    std::vector<int> heights;
    for (const Line& l : lines) {
        heights.push_back(l.box.height);
    }
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const int median = heights.empty() ? 0 : heights[heights.size() / 2];
    std::erase_if(lines, [median](const Line& l) {
        return (l.glyphs.size() == 1 && !IsHan(CodePoints(l.words).front())) ||
               (l.glyphs.size() <= 2 && l.box.height * 5 > median * 9);
    });
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return a.box.top + a.box.height / 2 < b.box.top + b.box.height / 2;
    });
    std::vector<std::vector<Line>> rows;
    for (Line& line : lines) {
        const int middle = line.box.top + line.box.height / 2;
        // Same row: its middle lies inside the row's first piece.
        if (!rows.empty() && middle >= rows.back().front().box.top &&
            middle < rows.back().front().box.top + rows.back().front().box.height) {
            rows.back().push_back(std::move(line));
        } else {
            rows.push_back({std::move(line)});
        }
    }
    std::vector<Line> merged;
    for (auto& row : rows) {
        std::sort(row.begin(), row.end(),
                  [](const Line& a, const Line& b) { return a.box.left < b.box.left; });
        std::string words;
        for (Line& piece : row) {
            words += (words.empty() ? "" : " ") + piece.words;
            // Marks where the pieces meet, so the gap stays visible in the merged glyphs too.
            piece.glyphs.front().wordStart = true;
        }
        merged.push_back(Joined(row));
        // Joined puts the words together without blanks, so they are replaced by the spaced text.
        merged.back().words = words;
    }
    return merged;
}

Line Joined(const std::vector<Line>& parts) {
    Line out;
    for (const Line& part : parts) {
        // An empty part has no place on the page, and including its box would stretch the union.
        if (part.glyphs.empty()) {
            continue;
        }
        out.box = out.glyphs.empty() ? part.box : Union(out.box, part.box);
        out.words += part.words;
        out.glyphs.insert(out.glyphs.end(), part.glyphs.begin(), part.glyphs.end());
    }
    return out;
}

int DetectLanguage(const std::vector<Line>& lines) {
    std::size_t han = 0, kana = 0, hangul = 0, latin = 0;
    for (const Line& line : lines) {
        for (const char32_t c : CodePoints(line.words)) {
            han += IsHan(c);
            kana += IsKana(c);
            hangul += IsHangul(c);
            latin += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F);
        }
    }
    // The order of the tests decides mixed text. Any kana settles it first, since Japanese also
    // uses Han characters. Hangul needs at least as many characters as Han: 3 against 5 falls
    // through to 3. Latin letters count only when none of these scripts decided, and -1 means no
    // letters at all.
    if (kana > 0) {
        return 1;
    }
    if (hangul > 0 && hangul >= han) {
        return 2;
    }
    if (han > 0) {
        return 3;
    }
    return latin > 0 ? 0 : -1;
}

}  // namespace standin
