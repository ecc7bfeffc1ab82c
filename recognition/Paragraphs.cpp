/*
 * Rebuilds paragraphs from the positions of recognised lines. ParagraphText reads words and boxes
 * from the answer, or hands the whole answer to RecognisedText when they do not suffice.
 * JoinParagraphs turns the lines into code points, has Blocks group them into columns in reading
 * order, then walks each block, where Join appends a line to the open paragraph and a flush closes
 * it. Blocks refer to lines by index, so the line list must keep its order while they are in use.
 * Vertical positions grow downwards.
 */
#include "recognition/Paragraphs.h"

#include <QList>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <numeric>

#include "platform/Json.h"
#include "recognition/CjkText.h"
#include "recognition/RecognisedText.h"

namespace pv {

namespace {

double Width(const BoxRect& r) {
    return r.right - r.left;
}

double Height(const BoxRect& r) {
    return r.bottom - r.top;
}

// Takes a copy because nth_element reorders it. An even count gives the upper of the two middle
// values: 10 and 20 give 20.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

bool IsLatinLetter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0x24F);
}

bool IsLowerLatin(char32_t c) {
    // Letters above U+00FF do not count as lower case here, so a hyphen before one of them stays.
    // U+00F7 is the division sign.
    return (c >= 'a' && c <= 'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7);
}

struct Line {
    // One element per code point, so a supplementary ideograph counts as one character; may be
    // empty.
    QList<uint> chars;  // the trimmed text
    BoxRect box;
};

struct Block {
    // Indices into the line list. A block is created with its first line, so back() has an element
    // to return.
    std::vector<std::size_t> lines;  // by top
    BoxRect bounds;
};

// How wide the first word of a line stands: its share of the line's characters (one for a
// CJK character, up to the first blank otherwise).
double FirstWordWidth(const Line& line) {
    if (line.chars.isEmpty()) {
        return 0;
    }
    qsizetype n = 1;
    if (!IsCjk(line.chars.front())) {
        while (n < line.chars.size() && line.chars[n] != ' ' && !IsCjk(line.chars[n])) {
            ++n;
        }
    }
    // Treats all characters as equally wide: "Hello world" in a box 110 wide gives 110 * 5 / 11 =
    // 50.
    return Width(line.box) * static_cast<double>(n) / static_cast<double>(line.chars.size());
}

// The lines of each block, blocks in reading order.
std::vector<Block> Blocks(const std::vector<Line>& lines) {
    std::vector<std::size_t> byTop(lines.size());
    std::iota(byTop.begin(), byTop.end(), std::size_t{0});
    // The search below takes a block's last added line as its lowest neighbour, which relies on
    // this order. Lines with equal tops keep their input order.
    std::stable_sort(byTop.begin(), byTop.end(), [&](std::size_t a, std::size_t b) {
        return lines[a].box.top < lines[b].box.top;
    });
    std::vector<Block> blocks;
    for (const std::size_t i : byTop) {
        const BoxRect& box = lines[i].box;
        const double h = Height(box);
        Block* best = nullptr;
        double bestGap = 0;
        for (Block& block : blocks) {
            const BoxRect& last = lines[block.lines.back()].box;
            const double overlap =
                std::min(box.right, block.bounds.right) - std::max(box.left, block.bounds.left);
            const double narrower = std::min(Width(box), Width(block.bounds));
            const double gap = box.top - last.bottom;
            // Below the block's last line, not far, sharing most of the narrower width.
            if (overlap >= narrower / 2 && gap > -h / 2 && gap <= 3 * h &&
                (best == nullptr || gap < bestGap)) {
                best = &block;
                bestGap = gap;
            }
        }
        if (best == nullptr) {
            blocks.push_back({{i}, box});
        } else {
            best->lines.push_back(i);
            // The top stays that of the first line, because lines arrive sorted by top.
            best->bounds = {std::min(best->bounds.left, box.left), best->bounds.top,
                            std::max(best->bounds.right, box.right),
                            std::max(best->bounds.bottom, box.bottom)};
        }
    }
    // Bands of blocks beside each other, top to bottom; in a band, left to right.
    std::ranges::stable_sort(blocks, {}, [](const Block& b) { return b.bounds.top; });
    std::vector<std::pair<std::size_t, double>> keys;  // band, left
    std::size_t band = 0;
    double bandBottom = 0;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        // A band grows while blocks overlap its depth: spans 0-100, 20-300 and 250-400 share one
        // band through the middle block, and a block starting at 400 opens the next.
        if (k > 0 && blocks[k].bounds.top >= bandBottom) {
            ++band;
        }
        bandBottom = k == 0 || blocks[k].bounds.top >= bandBottom
                         ? blocks[k].bounds.bottom
                         : std::max(bandBottom, blocks[k].bounds.bottom);
        keys.emplace_back(band, blocks[k].bounds.left);
    }
    std::vector<std::size_t> order(blocks.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts indices, not blocks, because keys match the blocks' present positions; the blocks are
    // moved only afterwards.
    std::ranges::stable_sort(order, {}, [&](std::size_t k) { return keys[k]; });
    std::vector<Block> sorted;
    sorted.reserve(blocks.size());
    for (const std::size_t k : order) {
        sorted.push_back(std::move(blocks[k]));
    }
    return sorted;
}

// a followed by b, as one text: without a blank next to CJK, without a hyphen that broke a
// Latin word.
void Join(QList<uint>& a, const QList<uint>& b) {
    // An empty side adds no blank, so an empty line leaves the paragraph as it was.
    if (a.isEmpty() || b.isEmpty()) {
        a += b;
        return;
    }
    const char32_t last = a.back();
    const char32_t first = b.front();
    // Only a hyphen right after a Latin letter can break a word; after a digit it is treated like
    // any other character and a blank follows.
    const bool hyphen = last == '-' && a.size() >= 2 && IsLatinLetter(a[a.size() - 2]);
    if (hyphen && IsLowerLatin(first)) {
        a.pop_back();                                       // "docu-" "ments"
    } else if (!hyphen && !IsCjk(last) && !IsCjk(first)) {  // "Jean-" "Paul" stays whole
        a.push_back(' ');
    }
    a += b;
}

}  // namespace

std::vector<std::string> JoinParagraphs(std::span<const ParagraphLine> input) {
    std::vector<Line> lines;
    lines.reserve(input.size());
    for (const ParagraphLine& l : input) {
        lines.push_back({QString::fromStdString(l.text).trimmed().toUcs4(), l.box});
    }
    std::vector<std::string> paragraphs;
    auto flush = [&paragraphs](QList<uint>& text) {
        // Keeps lines without text from producing empty paragraphs.
        if (!text.isEmpty()) {
            paragraphs.push_back(
                QString::fromUcs4(reinterpret_cast<const char32_t*>(text.constData()), text.size())
                    .toStdString());
            text.clear();
        }
    };
    for (const Block& block : Blocks(lines)) {
        std::vector<double> heights;
        std::vector<double> gaps;
        for (std::size_t k = 0; k < block.lines.size(); ++k) {
            heights.push_back(Height(lines[block.lines[k]].box));
            if (k > 0) {
                gaps.push_back(lines[block.lines[k]].box.top -
                               lines[block.lines[k - 1]].box.bottom);
            }
        }
        // Medians keep one tall heading or one wide gap from shifting the thresholds much. In a
        // block of two lines the only gap is also the usual one, so distance alone cannot part
        // them.
        const double h = Median(heights);
        const double usualGap = Median(gaps);
        QList<uint> paragraph;
        for (std::size_t k = 0; k < block.lines.size(); ++k) {
            const Line& line = lines[block.lines[k]];
            if (k > 0) {
                const Line& before = lines[block.lines[k - 1]];
                const bool cjk = !line.chars.isEmpty() && IsCjk(line.chars.front());
                const double room = block.bounds.right - before.box.right;
                // With h = 20 and a Latin first word 50 wide, the line before is short when more
                // than 50 + 6.7 + 10 = 66.7 is free after it. CJK needs no room for a blank, so
                // that share drops out.
                const bool shortLine = room > FirstWordWidth(line) + (cjk ? 0.0 : h / 3) + h / 2;
                // Measured from the block's left edge, not from the line before: with h = 20, more
                // than 16.
                const bool indented = line.box.left - block.bounds.left > 0.8 * h;
                const double gap = line.box.top - before.box.bottom;
                // With a usual gap of 6 and h = 20, a gap above 18 starts a new paragraph.
                const bool apart = gap > usualGap + 0.6 * h;
                if (shortLine || indented || apart) {
                    flush(paragraph);
                }
            }
            Join(paragraph, line.chars);
        }
        // Closes the last paragraph, so none runs on into the next block.
        flush(paragraph);
    }
    return paragraphs;
}

std::string ParagraphText(std::string_view answer) {
    std::vector<ParagraphLine> lines;
    try {
        const json::Value tree = json::ParseTree(answer);
        const json::Value* list = tree.Find("words_result");
        if (tree.Find("error_code") != nullptr || list == nullptr ||
            list->kind != json::Value::Kind::Array) {
            return RecognisedText(answer);
        }
        std::size_t withWords = 0;
        for (const json::Value& entry : list->elements) {
            const json::Value* words = entry.Find("words");
            if (words == nullptr || words->text.empty()) {
                continue;
            }
            // Counted before the box is looked up, so that a single line without a box makes the
            // counts differ below.
            ++withWords;
            if (const std::optional<BoxRect> box = ElementBounds(entry)) {
                lines.push_back({words->text, *box});
            }
        }
        // A line without its place cannot be joined with the others.
        if (lines.empty() || lines.size() != withWords) {
            return RecognisedText(answer);
        }
    } catch (const std::exception&) {
        return RecognisedText(answer);
    }
    std::string text;
    for (const std::string& paragraph : JoinParagraphs(lines)) {
        if (!text.empty()) {
            text += '\n';
        }
        text += paragraph;
    }
    return text;
}

}  // namespace pv
