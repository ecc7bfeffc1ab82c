#pragma once
// Private to JsonReader.cpp and JsonWriter.cpp; everyone else includes platform/Json.h.
//
// One reader walks the text once, without recursion, and reports what it finds to a
// handler: the display writer (FormatText streams straight from input to output) or the
// tree builder (ParseTree). The reader is a template over its handler so that the handler's
// calls are inlined into the reading loop: each handler's file instantiates it, and the
// helpers both handlers use are inline here for the same reason.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/Json.h"

namespace json::detail {

// Reasons of a failed parse.
inline constexpr std::string_view kNotJson = "当前内容不是有效的JSON字符串。";
inline constexpr std::string_view kUnexpectedEnd = "内容不完整，意外结束。";
inline constexpr std::string_view kExpectValue = "此处应为一个值。";
inline constexpr std::string_view kExpectName = "此处应为带引号的成员名称。";
inline constexpr std::string_view kExpectColon = "成员名称后应为冒号。";
inline constexpr std::string_view kExpectObjectNext = "此处应为逗号或“}”。";
inline constexpr std::string_view kExpectArrayNext = "此处应为逗号或“]”。";
inline constexpr std::string_view kBadNumber = "无效的数字。";
inline constexpr std::string_view kNumberRange = "数字超出范围。";
inline constexpr std::string_view kBadLiteral = "无效的值，应为true、false或null。";
inline constexpr std::string_view kUnterminatedString = "字符串缺少结束引号。";
inline constexpr std::string_view kBadEscape = "无效的转义字符。";
inline constexpr std::string_view kBadUnicodeEscape = "\\u后应为四位十六进制数字。";
inline constexpr std::string_view kUnterminatedComment = "注释没有结束。";
inline constexpr std::string_view kBadComment = "“/”后应为“/”或“*”。";
inline constexpr std::string_view kTooDeep = "嵌套超过1000层。";

// Throws the ParseError for the fault at offset: row, column and the line it is on.
[[noreturn]] void Fail(std::string_view text, std::size_t offset, std::string_view reason);

// ---------------------------------------------------------------------------------------
// Tokens handed from the reader to a handler.

struct StringToken {
    std::string_view raw;  // between the quotes, escapes undecoded
    bool escaped;          // holds at least one backslash escape
    bool plain;            // no escapes and nothing that the writer must escape
};

// A number that is not an integer. When exact, the display digits are known from the text
// itself: a decimal of at most 15 significant digits in the normal range reads into the
// double whose 15-digit general form gives those digits back, so neither a conversion
// nor a formatting of the double is needed.
struct NumberToken {
    bool exact = false;
    bool negative = false;
    int count = 0;     // significant digits; 0 for zero
    int exponent = 0;  // power of ten of the first significant digit
    std::array<char, 15> digits{};
    double value = 0;  // when not exact
};

// Character classes inside strings.
enum : std::uint8_t { kPlain = 0, kDoubleQuote, kSingleQuote, kBackslash, kControl };

constexpr std::array<std::uint8_t, 256> MakeStringClasses() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) {
        t[c] = kControl;
    }
    t['"'] = kDoubleQuote;
    t['\''] = kSingleQuote;
    t['\\'] = kBackslash;
    return t;
}
inline constexpr auto kStringClass = MakeStringClasses();

inline int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char l = static_cast<char>(c | 0x20);
    if (l >= 'a' && l <= 'f') {
        return l - 'a' + 10;
    }
    return -1;
}

// Reads the four hex digits at s (already checked by the reader).
inline unsigned Hex4(const char* s) {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
        v = v * 16 + static_cast<unsigned>(HexValue(s[k]));
    }
    return v;
}

inline void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Appends the characters of a string whose escapes the reader has checked. A surrogate
// that is not part of a pair becomes U+FFFD.
inline void AppendDecoded(std::string& out, std::string_view raw) {
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t bs = raw.find('\\', i);
        if (bs == std::string_view::npos) {
            out.append(raw.substr(i));
            return;
        }
        out.append(raw.substr(i, bs - i));
        const char e = raw[bs + 1];
        i = bs + 2;
        switch (e) {
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'a':
                out += '\a';
                break;
            case 'v':
                out += '\v';
                break;
            case 'u': {
                unsigned cp = Hex4(raw.data() + i);
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low = 0;
                    if (i + 6 <= raw.size() && raw[i] == '\\' && raw[i + 1] == 'u' &&
                        (low = Hex4(raw.data() + i + 2)) >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        i += 6;
                    } else {
                        cp = 0xFFFD;
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    cp = 0xFFFD;
                }
                AppendUtf8(out, cp);
                break;
            }
            default:  // " \ / '
                out += e;
                break;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Number display.

// Writes the display form of a non-integer number into buf (at least 32 bytes); returns
// the length. Integral values below 1e15 are plain integers (every such integer is exact
// in a double); all others take the 15-digit general form, with an exponent for very
// large or very small values.
inline std::size_t FormatNumber(const NumberToken& n, char* buf) {
    if (!n.exact) {
        const double v = n.value;
        if (v == std::trunc(v) && std::fabs(v) < 1e15) {
            return static_cast<std::size_t>(
                std::to_chars(buf, buf + 32, static_cast<long long>(v)).ptr - buf);
        }
        return static_cast<std::size_t>(
            std::to_chars(buf, buf + 32, v, std::chars_format::general, 15).ptr - buf);
    }
    if (n.count == 0) {
        buf[0] = '0';
        return 1;
    }
    char* p = buf;
    if (n.negative) {
        *p++ = '-';
    }
    const int count = n.count;
    const int x = n.exponent;
    const bool integral = x >= count - 1;
    if (integral && x < 15) {
        std::memcpy(p, n.digits.data(), static_cast<std::size_t>(count));
        p += count;
        for (int k = count; k <= x; ++k) {
            *p++ = '0';
        }
    } else if (x < -4 || x >= 15) {
        *p++ = n.digits[0];
        if (count > 1) {
            *p++ = '.';
            std::memcpy(p, n.digits.data() + 1, static_cast<std::size_t>(count - 1));
            p += count - 1;
        }
        *p++ = 'e';
        *p++ = x < 0 ? '-' : '+';
        const int ax = x < 0 ? -x : x;
        if (ax >= 100) {
            *p++ = static_cast<char>('0' + ax / 100);
        }
        *p++ = static_cast<char>('0' + ax / 10 % 10);
        *p++ = static_cast<char>('0' + ax % 10);
    } else if (x >= 0) {
        // Not integral, so there are more digits than the integer part holds.
        std::memcpy(p, n.digits.data(), static_cast<std::size_t>(x + 1));
        p += x + 1;
        *p++ = '.';
        std::memcpy(p, n.digits.data() + x + 1, static_cast<std::size_t>(count - x - 1));
        p += count - x - 1;
    } else {
        *p++ = '0';
        *p++ = '.';
        for (int k = -1; k > x; --k) {
            *p++ = '0';
        }
        std::memcpy(p, n.digits.data(), static_cast<std::size_t>(count));
        p += count;
    }
    return static_cast<std::size_t>(p - buf);
}

// ---------------------------------------------------------------------------------------
// The reader.

constexpr std::array<bool, 256> MakeBlanks() {
    // Every code of 32 or less counts as a blank, as in trimming.
    std::array<bool, 256> t{};
    for (int c = 0; c <= 0x20; ++c) {
        t[c] = true;
    }
    return t;
}
inline constexpr auto kBlank = MakeBlanks();

template <class Handler>
class Reader {
public:
    Reader(std::string_view text, Handler& handler)
        : text_(text), p_(text.data()), end_(text.data() + text.size()), h_(handler) {}

    void Run() {
        SkipBlanks();
        if (p_ == end_ || (*p_ != '{' && *p_ != '[')) {
            FailAt(p_, kNotJson);
        }
        enum class State { Value, Name, AfterValue };
        State state = State::Value;
        for (;;) {
            switch (state) {
                case State::Value:
                    state = ReadValue() ? State::AfterValue : (Top() ? State::Name : State::Value);
                    break;
                case State::Name:
                    ReadName();
                    state = State::Value;
                    break;
                case State::AfterValue: {
                    if (depth_ == 0) {
                        return;  // text after the root is ignored
                    }
                    SkipBlanks();
                    if (p_ == end_) {
                        FailAt(p_, kUnexpectedEnd);
                    }
                    const bool object = Top();
                    if (*p_ == ',') {
                        ++p_;
                        state = object ? State::Name : State::Value;
                    } else if (*p_ == (object ? '}' : ']')) {
                        CloseContainer(object);
                    } else {
                        FailAt(p_, object ? kExpectObjectNext : kExpectArrayNext);
                    }
                    break;
                }
            }
        }
    }

private:
    [[noreturn]] void FailAt(const char* at, std::string_view reason) {
        Fail(text_, static_cast<std::size_t>(at - text_.data()), reason);
    }

    bool Top() const { return objects_[static_cast<std::size_t>(depth_ - 1)]; }

    // Consumes the closing bracket of the innermost object or array.
    void CloseContainer(bool object) {
        ++p_;
        --depth_;
        if (object) {
            h_.EndObject();
        } else {
            h_.EndArray();
        }
    }

    void SkipBlanks() {
        for (;;) {
            while (p_ != end_ && kBlank[static_cast<unsigned char>(*p_)]) {
                ++p_;
            }
            if (p_ == end_ || *p_ != '/') {
                return;
            }
            const char* start = p_;
            if (end_ - p_ < 2) {
                FailAt(start, kBadComment);
            }
            if (p_[1] == '/') {
                p_ += 2;
                while (p_ != end_ && *p_ != '\n' && *p_ != '\r') {
                    ++p_;
                }
            } else if (p_[1] == '*') {
                p_ += 2;
                for (;;) {
                    const void* star = std::memchr(p_, '*', static_cast<std::size_t>(end_ - p_));
                    if (star == nullptr) {
                        FailAt(start, kUnterminatedComment);
                    }
                    p_ = static_cast<const char*>(star) + 1;
                    if (p_ != end_ && *p_ == '/') {
                        ++p_;
                        break;
                    }
                }
            } else {
                FailAt(start, kBadComment);
            }
        }
    }

    // Reads one value. Returns true when it is complete (a scalar or an empty container);
    // false when a container was opened and its first name or element comes next.
    bool ReadValue() {
        SkipBlanks();
        if (p_ == end_) {
            FailAt(p_, kUnexpectedEnd);
        }
        switch (*p_) {
            case '{':
            case '[': {
                const bool object = *p_ == '{';
                if (depth_ == kMaxDepth) {
                    FailAt(p_, kTooDeep);
                }
                objects_[static_cast<std::size_t>(depth_++)] = object;
                ++p_;
                if (object) {
                    h_.BeginObject();
                } else {
                    h_.BeginArray();
                }
                SkipBlanks();
                if (p_ != end_ && *p_ == (object ? '}' : ']')) {
                    CloseContainer(object);
                    return true;
                }
                return false;
            }
            case '"':
            case '\'':
                h_.String(ReadString());
                return true;
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                ReadNumber();
                return true;
            case 't':
            case 'T':
                ReadLiteral("true");
                h_.Bool(true);
                return true;
            case 'f':
            case 'F':
                ReadLiteral("false");
                h_.Bool(false);
                return true;
            case 'n':
                if (end_ - p_ < 4 || std::memcmp(p_, "null", 4) != 0) {
                    FailAt(p_, kBadLiteral);
                }
                p_ += 4;
                h_.Null();
                return true;
            default:
                FailAt(p_, kExpectValue);
        }
    }

    void ReadName() {
        SkipBlanks();
        if (p_ == end_) {
            FailAt(p_, kUnexpectedEnd);
        }
        if (*p_ != '"' && *p_ != '\'') {
            FailAt(p_, kExpectName);
        }
        h_.Name(ReadString());
        SkipBlanks();
        if (p_ == end_) {
            FailAt(p_, kUnexpectedEnd);
        }
        if (*p_ != ':') {
            FailAt(p_, kExpectColon);
        }
        ++p_;
    }

    // true and false in any letter case.
    void ReadLiteral(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size()) {
            FailAt(p_, kBadLiteral);
        }
        for (std::size_t k = 0; k < word.size(); ++k) {
            if ((p_[k] | 0x20) != word[k]) {
                FailAt(p_, kBadLiteral);
            }
        }
        p_ += word.size();
    }

    StringToken ReadString() {
        const char* open = p_;
        const std::uint8_t closing = *p_ == '"' ? kDoubleQuote : kSingleQuote;
        const char* s = p_ + 1;
        bool escaped = false;
        bool special = false;
        for (;;) {
            while (s != end_ && kStringClass[static_cast<unsigned char>(*s)] == kPlain) {
                ++s;
            }
            if (s == end_) {
                FailAt(open, kUnterminatedString);
            }
            const std::uint8_t cls = kStringClass[static_cast<unsigned char>(*s)];
            if (cls == closing) {
                break;
            }
            if (cls == kBackslash) {
                escaped = true;
                s = CheckEscape(s);
            } else {
                // A double quote inside single quotes, or a raw control character: the
                // writer escapes them. A single quote inside double quotes is plain text.
                special = special || cls != kSingleQuote;
                ++s;
            }
        }
        StringToken token{std::string_view(open + 1, static_cast<std::size_t>(s - open - 1)),
                          escaped, !escaped && !special};
        p_ = s + 1;
        return token;
    }

    // Checks the escape at s (a backslash) and returns the position after it.
    const char* CheckEscape(const char* s) {
        if (end_ - s < 2) {
            FailAt(s, kUnterminatedString);
        }
        switch (s[1]) {
            case '"':
            case '\\':
            case '/':
            case '\'':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
            case 'a':
            case 'v':
                return s + 2;
            case 'u':
                if (end_ - s < 6) {
                    FailAt(s, kBadUnicodeEscape);
                }
                for (int k = 2; k < 6; ++k) {
                    if (HexValue(s[k]) < 0) {
                        FailAt(s, kBadUnicodeEscape);
                    }
                }
                return s + 6;
            default:
                FailAt(s, kBadEscape);
        }
    }

    void ReadNumber() {
        const char* start = p_;
        const char* s = p_;
        if (*s == '-') {
            ++s;
        }
        const char* intStart = s;
        while (s != end_ && *s >= '0' && *s <= '9') {
            ++s;
        }
        const char* intEnd = s;
        if (intEnd == intStart || (*intStart == '0' && intEnd - intStart > 1)) {
            FailAt(start, kBadNumber);
        }
        const char* fracStart = s;
        const char* fracEnd = s;
        if (s != end_ && *s == '.') {
            fracStart = ++s;
            while (s != end_ && *s >= '0' && *s <= '9') {
                ++s;
            }
            fracEnd = s;
            if (fracEnd == fracStart) {
                FailAt(start, kBadNumber);
            }
        }
        bool hasExponent = false;
        int exponent = 0;
        if (s != end_ && (*s == 'e' || *s == 'E')) {
            hasExponent = true;
            ++s;
            bool negativeExponent = false;
            if (s != end_ && (*s == '+' || *s == '-')) {
                negativeExponent = *s == '-';
                ++s;
            }
            const char* expStart = s;
            while (s != end_ && *s >= '0' && *s <= '9') {
                if (exponent < 100000) {  // far beyond any double; keeps the sum in range
                    exponent = exponent * 10 + (*s - '0');
                }
                ++s;
            }
            if (s == expStart) {
                FailAt(start, kBadNumber);
            }
            if (negativeExponent) {
                exponent = -exponent;
            }
        }
        p_ = s;
        const std::string_view raw(start, static_cast<std::size_t>(s - start));
        if (!hasExponent && fracStart == fracEnd) {
            h_.Integer(raw);  // kept as it arrived, every digit
            return;
        }

        NumberToken n;
        n.negative = *start == '-';
        // Significant digits of int part + fraction, and the power of the first of them.
        long long position = intEnd - intStart - 1;  // power of the digit at hand
        long long firstPower = 0;
        bool tooMany = false;
        auto take = [&](const char* from, const char* to) {
            for (const char* d = from; d != to; ++d, --position) {
                if (n.count == 0 && *d == '0') {
                    continue;
                }
                if (n.count == 0) {
                    firstPower = position;
                }
                if (n.count == 15) {
                    tooMany = tooMany || *d != '0';
                    continue;
                }
                n.digits[static_cast<std::size_t>(n.count++)] = *d;
            }
        };
        take(intStart, intEnd);
        take(fracStart, fracEnd);
        while (n.count > 0 && n.digits[static_cast<std::size_t>(n.count - 1)] == '0') {
            --n.count;
        }
        const long long power = firstPower + exponent;
        n.exponent = static_cast<int>(std::clamp(power, -100000LL, 100000LL));
        // Zero is exact whatever its exponent.
        if (n.count == 0 || (!tooMany && n.exponent >= -300 && n.exponent <= 300)) {
            n.exact = true;
        } else {
            const auto [end, ec] = std::from_chars(start, s, n.value);
            static_cast<void>(end);
            if (ec == std::errc::result_out_of_range) {
                if (n.exponent > 0) {
                    FailAt(start, kNumberRange);
                }
                n.value = n.negative ? -0.0 : 0.0;  // below the smallest double
            }
        }
        h_.Number(n);
    }

    std::string_view text_;
    const char* p_;
    const char* end_;
    Handler& h_;
    int depth_ = 0;
    std::array<bool, kMaxDepth> objects_{};  // kind of each open container
};

}  // namespace json::detail
