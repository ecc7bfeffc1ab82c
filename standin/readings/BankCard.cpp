#include "standin/readings/BankCard.h"

#include <cstddef>

namespace standin {
namespace {

// The line's digit groups: a group ends where the engine starts a word or where the gap
// to the next digit is wider than half a digit (printed groups the engine read as one).
// A glyph that is not a digit ends the run of groups; each run is a vector of groups.
std::vector<std::vector<std::string>> DigitRuns(const Line& line) {
    std::vector<std::vector<std::string>> runs(1);
    const Glyph* prev = nullptr;
    for (const Glyph& g : line.glyphs) {
        if (!IsDigit(g)) {
            if (!runs.back().empty()) {
                runs.emplace_back();
            }
            prev = nullptr;
            continue;
        }
        const bool gap = prev != nullptr &&
                         g.box.left - (prev->box.left + prev->box.width) > prev->box.height / 2;
        if (prev == nullptr || g.wordStart || gap) {
            runs.back().emplace_back();
        }
        runs.back().back() += g.text;
        prev = &g;
    }
    return runs;
}

// The longest consecutive groups of a run that make a card number.
std::string CardNumberIn(const std::vector<std::string>& groups) {
    std::string best;
    std::size_t bestDigits = 0;
    for (std::size_t first = 0; first < groups.size(); ++first) {
        std::string digits, printed;
        for (std::size_t last = first; last < groups.size(); ++last) {
            digits += groups[last];
            printed += (last == first ? "" : " ") + groups[last];
            if (digits.size() >= 16 && digits.size() <= 19 && digits.size() > bestDigits &&
                LuhnValid(digits)) {
                best = printed;
                bestDigits = digits.size();
            }
        }
    }
    return best;
}

std::string WithoutBlanks(std::string s) {
    std::erase(s, ' ');
    return s;
}

bool IsDigitByte(std::string_view s, std::size_t i) {
    return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// Every MM/YY in text (a blank may stand beside the "/"), none inside longer numbers.
std::vector<std::string> MonthYears(std::string_view text) {
    std::vector<std::string> dates;
    for (std::size_t slash = text.find('/'); slash != std::string_view::npos;
         slash = text.find('/', slash + 1)) {
        std::size_t m = slash;
        if (m > 0 && text[m - 1] == ' ') {
            --m;
        }
        std::size_t y = slash + 1;
        if (y < text.size() && text[y] == ' ') {
            ++y;
        }
        if (m < 2 || !IsDigitByte(text, m - 1) || !IsDigitByte(text, m - 2) ||
            (m >= 3 && IsDigitByte(text, m - 3)) || !IsDigitByte(text, y) ||
            !IsDigitByte(text, y + 1) || IsDigitByte(text, y + 2)) {
            continue;
        }
        const int month = (text[m - 2] - '0') * 10 + (text[m - 1] - '0');
        if (month >= 1 && month <= 12) {
            dates.push_back(std::string(text.substr(m - 2, 2)) + "/" +
                            std::string(text.substr(y, 2)));
        }
    }
    return dates;
}

// The Chinese characters up to and with the first "银行".
std::string BankNameIn(const std::string& text) {
    static constexpr std::string_view kBank = "银行";
    const std::size_t end = text.find(kBank);
    if (end == std::string::npos) {
        return {};
    }
    std::size_t start = end;
    // Chinese characters are three bytes long in UTF-8.
    while (start >= 3) {
        const auto cps = CodePoints(std::string_view(text).substr(start - 3, 3));
        if (cps.size() != 1 || !IsHan(cps[0])) {
            break;
        }
        start -= 3;
    }
    return start == end ? std::string() : text.substr(start, end - start + kBank.size());
}

// The card's kind as printed on it, 0 when the line names none. Either character before
// "卡" will do, but for "记", which both 借记卡 and 贷记卡 have: the engine often misreads one
// of two characters printed small (储蓄卡 as 储蕾卡).
int CardTypeIn(const std::string& text) {
    const std::vector<char32_t> cps = CodePoints(text);
    for (std::size_t i = 2; i < cps.size(); ++i) {
        if (cps[i] != U'卡') {
            continue;
        }
        const char32_t a = cps[i - 2], b = cps[i - 1];
        if (a == U'借' || a == U'储' || b == U'蓄') {
            return 1;
        }
        if (a == U'信' || a == U'贷' || b == U'用') {
            return 2;
        }
    }
    return 0;
}

// numberLine: set to the box of the line the number was read on.
BankCardReading ReadCard(const std::vector<Line>& lines, Box& numberLine) {
    BankCardReading reading;
    for (const Line& line : lines) {
        for (const auto& run : DigitRuns(line)) {
            if (reading.number.empty()) {
                reading.number = CardNumberIn(run);
                numberLine = line.box;
            }
        }
        // An expiry is the later of two dates on a card: the last one read.
        for (const std::string& date : MonthYears(line.words)) {
            reading.validDate = date;
        }
        const std::string text = WithoutBlanks(line.words);
        if (reading.bankName.empty()) {
            reading.bankName = BankNameIn(text);
        }
        if (reading.type == 0) {
            reading.type = CardTypeIn(text);
        }
    }
    return reading;
}

}  // namespace

bool LuhnValid(std::string_view digits) {
    if (digits.empty()) {
        return false;
    }
    int sum = 0;
    bool twice = false;
    for (std::size_t i = digits.size(); i-- > 0;) {
        const char c = digits[i];
        if (c < '0' || c > '9') {
            return false;
        }
        int d = c - '0';
        if (twice) {
            d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        }
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

BankCardReading ReadBankCard(const std::vector<Line>& lines) {
    Box numberLine;
    return ReadCard(lines, numberLine);
}

std::vector<Box> CardTypeRegions(const PageText& page) {
    Box n;
    const BankCardReading reading = ReadCard(BuildLines(page, false), n);
    if (reading.number.empty() || reading.type != 0) {
        return {};
    }
    // The number spans most of the card's width, and a card is 0.63 times as high as wide
    // with its number a little below the middle: what is below the number is within about
    // a third of the number's width, and the card's edges a little beyond its ends.
    const int side = n.width / 8;
    return {Box{n.left - side, n.top + n.height, n.width + 2 * side, n.width * 35 / 100}};
}

}  // namespace standin
