/*
 * Turns the recognised lines of an identity card into named fields by searching for the printed
 * labels and taking the text that follows each one. FindAll locates a side's labels first, because
 * where a value ends depends on where the other labels stand. ValueAfter then cuts out each value,
 * and FrontFields or BackFields cleans it according to the field. Found records address lines and
 * glyphs by index, so the lines must not be reordered or edited while those records are in use. On
 * the front, a number whose check character holds also supplies a missing sex or birth date.
 */
#include "standin/readings/IdCard.h"

#include <array>
#include <chrono>
#include <optional>

namespace standin {
namespace {

// FrontFields addresses these labels by position, 0 for the name to 5 for the number, so the order
// here and the indices there must change together.
constexpr std::array<std::string_view, 6> kFrontLabels = {"姓名", "性别", "民族",
                                                          "出生", "住址", "公民身份号码"};
constexpr std::array<std::string_view, 2> kBackLabels = {"签发机关", "有效期限"};

// Where a label stands: its line, and its glyphs first..last (exclusive).
struct Found {
    std::size_t line = 0;
    std::size_t first = 0;
    std::size_t last = 0;
};

// The label's glyphs in line, matched on the glyph texts without blanks.
std::optional<Found> FindLabel(const Line& line, std::size_t index, std::string_view label) {
    // Joining the glyph texts lets a label spread over several glyphs be found. glyphAt has one
    // entry per byte of text: with 姓 and 名 as glyphs 0 and 1 it holds 0,0,0,1,1,1, which turns the
    // byte position from find back into a glyph index.
    std::string text;
    std::vector<std::size_t> glyphAt;
    for (std::size_t i = 0; i < line.glyphs.size(); ++i) {
        text += line.glyphs[i].text;
        glyphAt.resize(text.size(), i);
    }
    const std::size_t at = text.find(label);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return Found{index, glyphAt[at], glyphAt[at + label.size() - 1] + 1};
}

// The first line that holds a label wins, so a repeat further down is ignored. byLabel keeps one
// slot per label, null when absent; the returned list has only the labels found, in label order
// rather than page order.
template <std::size_t N>
std::vector<Found> FindAll(const std::vector<Line>& lines,
                           const std::array<std::string_view, N>& labels,
                           std::vector<std::optional<Found>>& byLabel) {
    std::vector<Found> all;
    byLabel.assign(N, std::nullopt);
    for (std::size_t k = 0; k < N; ++k) {
        for (std::size_t i = 0; i < lines.size() && !byLabel[k]; ++i) {
            byLabel[k] = FindLabel(lines[i], i, labels[k]);
        }
        if (byLabel[k]) {
            all.push_back(*byLabel[k]);
        }
    }
    return all;
}

// Judged by the glyph's first code point. The middle dot 0xB7 counts because it joins the parts of
// some names; a colon does not, so ValueOn trims it after a label.
bool IsValueGlyph(const Glyph& g) {
    const auto cps = CodePoints(g.text);
    if (cps.empty()) {
        return false;
    }
    const char32_t c = cps.front();
    return IsHan(c) || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           c == 0xB7;
}

// The glyphs of line from first up to the next label on it, less punctuation at the ends.
Line ValueOn(const Line& line, std::size_t first, std::size_t lineIndex,
             const std::vector<Found>& labels) {
    // Starts at the line's end and moves back to the nearest label at or after first: in "性别男民族汉"
    // the value of 性别 stops before 民族. The label being read begins before first, so it does not
    // cut its own value.
    std::size_t last = line.glyphs.size();
    for (const Found& f : labels) {
        if (f.line == lineIndex && f.first >= first && f.first < last) {
            last = f.first;
        }
    }
    while (first < last && !IsValueGlyph(line.glyphs[first])) {
        ++first;
    }
    while (last > first && !IsValueGlyph(line.glyphs[last - 1])) {
        --last;
    }
    return Slice(line, first, last);
}

bool StartsWithLabel(std::size_t lineIndex, const std::vector<Found>& labels) {
    for (const Found& f : labels) {
        if (f.line == lineIndex && f.first == 0) {
            return true;
        }
    }
    return false;
}

bool HasLabel(std::size_t lineIndex, const std::vector<Found>& labels) {
    for (const Found& f : labels) {
        if (f.line == lineIndex) {
            return true;
        }
    }
    return false;
}

// The value after the label: on its line, else on the next line unless that one starts
// with a label of its own.
Line ValueAfter(const std::vector<Line>& lines, const Found& label,
                const std::vector<Found>& labels) {
    Line value = ValueOn(lines[label.line], label.last, label.line, labels);
    if (value.glyphs.empty() && label.line + 1 < lines.size() &&
        !StartsWithLabel(label.line + 1, labels)) {
        value = ValueOn(lines[label.line + 1], 0, label.line + 1, labels);
    }
    return value;
}

// Collects the glyphs that pass keep, in order, from anywhere on the line. The words are rebuilt
// from those glyphs and the box covers only them.
Line Keep(const Line& line, bool (*keep)(const Glyph&)) {
    Line out;
    for (std::size_t i = 0; i < line.glyphs.size(); ++i) {
        if (keep(line.glyphs[i])) {
            out = Joined({out, Slice(line, i, i + 1)});
        }
    }
    return out;
}

bool IsIdChar(const Glyph& g) {
    return g.text.size() == 1 &&
           ((g.text[0] >= '0' && g.text[0] <= '9') || g.text[0] == 'X' || g.text[0] == 'x');
}

bool IsSex(const Glyph& g) {
    return g.text == "男" || g.text == "女";
}

// 18 characters of the number in value, upper case; empty when it has fewer.
Line IdNumber(const Line& value) {
    // IsIdChar accepts only one-byte glyphs, so the number of glyphs kept is also the length of
    // words.
    Line number = Keep(value, IsIdChar);
    if (number.glyphs.size() < 18) {
        return Line{};
    }
    // Characters after the eighteenth are dropped. Only the last one is put in upper case, because
    // an X is allowed nowhere else: an earlier one makes IdNumberValid fail.
    number = Slice(number, 0, 18);
    if (number.words.back() == 'x') {
        number.words.back() = 'X';
    }
    return number;
}

bool IsDigitByte(char c) {
    return c >= '0' && c <= '9';
}

// "YYYY年M月D日", "YYYY.MM.DD" or "YYYYMMDD" as YYYYMMDD; empty unless a calendar date.
std::string DateOf(const std::string& text) {
    std::size_t i = 0;
    // Up to `most` digits at i, after at most 4 bytes of something else (年, ".").
    const auto number = [&](std::size_t most) -> std::optional<unsigned> {
        // 年 and 月 take three bytes each in UTF-8, so the limit of 4 lets one of them pass with one
        // blank, but not two of them.
        for (std::size_t skipped = 0; i < text.size() && !IsDigitByte(text[i]); ++i, ++skipped) {
            if (skipped == 4) {
                return std::nullopt;
            }
        }
        unsigned value = 0;
        std::size_t n = 0;
        for (; n < most && i < text.size() && IsDigitByte(text[i]); ++n, ++i) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return n == 0 ? std::nullopt : std::optional<unsigned>(value);
    };
    while (i < text.size() && !IsDigitByte(text[i])) {
        ++i;
    }
    // In "2015年3月8日" the year ends at byte 4, 年 is skipped to byte 7, the month ends at 8, 月 is
    // skipped to 11 and the day ends at 12. In "20150308" nothing is skipped, and the digit limits
    // of 4, 2 and 2 do the splitting.
    const std::size_t yearAt = i;
    const auto y = number(4);
    const auto mo = number(2);
    const auto d = number(2);
    // The date must span at least 8 bytes: "2015112" would read as 2015, 11 and 2, though its
    // digits do not say where the month ends. A year below 1000 is refused because to_string would
    // give it fewer than four digits, and ok() refuses days such as 30 February.
    if (i - yearAt < 8 || !y || !mo || !d || *y < 1000 ||
        !std::chrono::year_month_day(std::chrono::year(static_cast<int>(*y)),
                                     std::chrono::month(*mo), std::chrono::day(*d))
             .ok()) {
        return {};
    }
    const auto two = [](unsigned v) {
        return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    };
    return std::to_string(*y) + two(*mo) + two(*d);
}

std::vector<std::pair<std::string, Line>> FrontFields(const std::vector<Line>& lines,
                                                      const std::vector<std::optional<Found>>& at,
                                                      const std::vector<Found>& all,
                                                      bool& numberValid) {
    std::vector<std::pair<std::string, Line>> fields;
    const auto value = [&](std::size_t k) {
        return at[k] ? ValueAfter(lines, *at[k], all) : Line{};
    };
    fields.emplace_back("姓名", value(0));
    // Drops whatever else was read after the label; if both characters turn up, the first one
    // counts.
    Line sex = Keep(value(1), IsSex);
    fields.emplace_back("性别", sex.glyphs.empty() ? Line{} : Slice(sex, 0, 1));
    fields.emplace_back("民族", value(2));
    Line birth = value(3);
    // Only the words become YYYYMMDD; the glyphs and box still mark the printed date. Without a
    // valid date the whole line is emptied, which lets the number fill it in below.
    birth.words = DateOf(birth.words);
    fields.emplace_back("出生", birth.words.empty() ? Line{} : birth);

    Line address = value(4);
    if (!address.glyphs.empty()) {
        const Found& label = *at[4];
        // ValueAfter does not tell which line it used, so this asks again. An address that began
        // beside its label goes on one line below the label; one that began on the next line goes
        // on two below.
        const bool sameLine =
            !ValueOn(lines[label.line], label.last, label.line, all).glyphs.empty();
        std::vector<Line> parts = {address};
        // The test for 18 number characters keeps the identity number out of the address when the
        // number's own label was not recognised.
        for (std::size_t next = label.line + (sameLine ? 1 : 2);
             next < lines.size() && !HasLabel(next, all) && IdNumber(lines[next]).words.empty();
             ++next) {
            parts.push_back(ValueOn(lines[next], 0, next, all));
        }
        address = Joined(parts);
    }
    fields.emplace_back("住址", address);

    Line number = at[5] ? IdNumber(value(5)) : Line{};
    // Without its label the number is still the one 18-character run on the card.
    for (std::size_t i = 0; i < lines.size() && number.glyphs.empty(); ++i) {
        number = IdNumber(lines[i]);
    }
    numberValid = IdNumberValid(number.words);
    fields.emplace_back("公民身份号码", number);
    // A lone character like 男 is the easiest to miss on a card; a valid number carries the
    // sex (17th digit odd: male) and the birth date, so those fill what was not read.
    if (numberValid) {
        // Indices 1 and 3 follow the order of the emplace_back calls above.
        auto& [sexName, sexValue] = fields[1];
        if (sexValue.words.empty()) {
            // A valid number has 18 bytes with digits in the first 17, so index 16 exists and
            // holds a digit: 3 gives 男, 4 gives 女.
            sexValue.words = (number.words[16] - '0') % 2 == 1 ? "男" : "女";
            sexValue.box = Box{};
        }
        auto& [birthName, birthValue] = fields[3];
        if (birthValue.words.empty()) {
            // Bytes 6 to 13 are the birth date. A matching check character does not prove that
            // they form a calendar date, so DateOf may still leave this empty.
            birthValue.words = DateOf(number.words.substr(6, 8));
            birthValue.box = Box{};
        }
    }
    return fields;
}

std::vector<std::pair<std::string, Line>> BackFields(const std::vector<Line>& lines,
                                                     const std::vector<std::optional<Found>>& at,
                                                     const std::vector<Found>& all) {
    Line authority = at[0] ? ValueAfter(lines, *at[0], all) : Line{};
    Line issued, expires;
    if (at[1]) {
        const Line period = ValueAfter(lines, *at[1], all);
        // The first date's eight digits, then the second date or "长期".
        std::size_t digits = 0, split = period.glyphs.size();
        // With one character per glyph, the eighth digit of "2010.01.01-2020.01.01" is glyph 9, so
        // split becomes 10 and the rest is "-2020.01.01", whose dash DateOf skips. With fewer than
        // eight digits split stays at the end and the expiry is empty.
        for (std::size_t i = 0; i < period.glyphs.size() && split == period.glyphs.size(); ++i) {
            digits += IsDigit(period.glyphs[i]);
            if (digits == 8) {
                split = i + 1;
            }
        }
        issued = Slice(period, 0, split);
        issued.words = DateOf(issued.words);
        expires = Slice(period, split, period.glyphs.size());
        expires.words = expires.words.find("长期") != std::string::npos ? std::string("长期")
                                                                        : DateOf(expires.words);
    }
    return {{"签发机关", authority},
            {"签发日期", issued.words.empty() ? Line{} : issued},
            {"失效日期", expires.words.empty() ? Line{} : expires}};
}

}  // namespace

// Each of the 17 digits is multiplied by its weight, and the sum modulo 11 picks the expected last
// character: a sum of 167 leaves 2, which asks for X, and 165 leaves 0, which asks for 1. A
// lower-case x does not match, so callers convert it first.
bool IdNumberValid(std::string_view number) {
    static constexpr int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static constexpr std::string_view kCheck = "10X98765432";
    if (number.size() != 18) {
        return false;
    }
    int sum = 0;
    for (std::size_t i = 0; i < 17; ++i) {
        if (number[i] < '0' || number[i] > '9') {
            return false;
        }
        sum += (number[i] - '0') * kWeights[i];
    }
    return number[17] == kCheck[static_cast<std::size_t>(sum % 11)];
}

IdCardReading ReadIdCard(const std::vector<Line>& lines, bool back) {
    // Both sets of labels are searched whichever side was asked for, so that a picture of the
    // other side can be told from one without card labels.
    std::vector<std::optional<Found>> frontAt, backAt;
    const std::vector<Found> front = FindAll(lines, kFrontLabels, frontAt);
    const std::vector<Found> backs = FindAll(lines, kBackLabels, backAt);
    IdCardReading reading;
    const bool sideFound = back ? !backs.empty() : !front.empty();
    const bool otherFound = back ? !front.empty() : !backs.empty();
    reading.imageStatus = sideFound ? "normal" : otherFound ? "reversed_side" : "non_idcard";
    // The fields are those of the requested side even when the status is not "normal". For the
    // back, numberValid keeps its default of false.
    reading.fields = back ? BackFields(lines, backAt, backs)
                          : FrontFields(lines, frontAt, front, reading.numberValid);
    return reading;
}

}  // namespace standin
