#include "platform/Json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

// One reader walks the text once, without recursion, and reports what it finds to a
// handler: the display writer (FormatText streams straight from input to output) or the
// tree builder (ParseTree).

namespace json {
namespace {

// Reasons of a failed parse.
constexpr std::string_view kNotJson = "当前内容不是有效的JSON字符串。";
constexpr std::string_view kUnexpectedEnd = "内容不完整，意外结束。";
constexpr std::string_view kExpectValue = "此处应为一个值。";
constexpr std::string_view kExpectName = "此处应为带引号的成员名称。";
constexpr std::string_view kExpectColon = "成员名称后应为冒号。";
constexpr std::string_view kExpectObjectNext = "此处应为逗号或“}”。";
constexpr std::string_view kExpectArrayNext = "此处应为逗号或“]”。";
constexpr std::string_view kBadNumber = "无效的数字。";
constexpr std::string_view kNumberRange = "数字超出范围。";
constexpr std::string_view kBadLiteral = "无效的值，应为true、false或null。";
constexpr std::string_view kUnterminatedString = "字符串缺少结束引号。";
constexpr std::string_view kBadEscape = "无效的转义字符。";
constexpr std::string_view kBadUnicodeEscape = "\\u后应为四位十六进制数字。";
constexpr std::string_view kUnterminatedComment = "注释没有结束。";
constexpr std::string_view kBadComment = "“/”后应为“/”或“*”。";
constexpr std::string_view kTooDeep = "嵌套超过1000层。";

// Lines longer than this many bytes are shown as a window around the fault, so that a
// megabyte-long one-line answer does not end up inside a message box.
constexpr std::size_t kShownLineBytes = 1024;

// ---------------------------------------------------------------------------------------
// UTF-8 helpers for the error message (the parse itself works on bytes).

// Length of the well-formed UTF-8 sequence at s, or 0 when the byte there starts none.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        return 1;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        lo = b0 == 0xE0 ? 0xA0 : 0x80;
        hi = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        lo = b0 == 0xF0 ? 0x90 : 0x80;
        hi = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (s.size() - i < len) {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
            return 0;
        }
    }
    return len;
}

// Characters in s: a well-formed sequence counts one, every other byte one as well.
int CountCharacters(std::string_view s) {
    int n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) {
        const std::size_t len = Utf8SequenceLength(s, i);
        i += len == 0 ? 1 : len;
    }
    return n;
}

// s as valid UTF-8: each byte that starts no well-formed sequence becomes U+FFFD.
void AppendSanitized(std::string& out, std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = Utf8SequenceLength(s, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
}

// Moves i back to the start of the character that holds it.
std::size_t CharacterStart(std::string_view s, std::size_t i) {
    for (int k = 0; k < 3 && i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; ++k) {
        --i;
    }
    return i;
}

[[noreturn]] void Fail(std::string_view text, std::size_t offset, std::string_view reason) {
    // Rows end at CR LF, LF or a lone CR.
    int row = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++row;
            lineStart = i + 1;
        }
    }
    std::size_t lineEnd = offset;
    while (lineEnd < text.size() && text[lineEnd] != '\r' && text[lineEnd] != '\n') {
        ++lineEnd;
    }
    const int column = CountCharacters(text.substr(lineStart, offset - lineStart)) + 1;

    std::size_t shownStart = lineStart;
    std::size_t shownEnd = lineEnd;
    if (lineEnd - lineStart > kShownLineBytes) {
        const std::size_t half = kShownLineBytes / 2;
        if (offset - lineStart > half) {
            shownStart = CharacterStart(text, offset - half);
        }
        if (lineEnd - offset > half) {
            shownEnd = CharacterStart(text, offset + half);
        }
    }

    std::string message = "第" + std::to_string(row) + "行第" + std::to_string(column) + "列:";
    message.append(reason);
    message += " \r\n行:";
    if (shownStart != lineStart) {
        message += "…";
    }
    AppendSanitized(message, text.substr(shownStart, shownEnd - shownStart));
    if (shownEnd != lineEnd) {
        message += "…";
    }
    throw ParseError(message, row, column);
}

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
constexpr auto kStringClass = MakeStringClasses();

int HexValue(char c) {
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
unsigned Hex4(const char* s) {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
        v = v * 16 + static_cast<unsigned>(HexValue(s[k]));
    }
    return v;
}

void AppendUtf8(std::string& out, unsigned cp) {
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
void AppendDecoded(std::string& out, std::string_view raw) {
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
std::size_t FormatNumber(const NumberToken& n, char* buf) {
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
constexpr auto kBlank = MakeBlanks();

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

// ---------------------------------------------------------------------------------------
// Handlers.

// Collects output in a small buffer and moves it to the result in large pieces: cheaper
// than growing a std::string one token at a time.
class Sink {
public:
    explicit Sink(std::string& out)
        : out_(out),
          buf_(std::make_unique_for_overwrite<char[]>(kSize)),
          p_(buf_.get()),
          end_(buf_.get() + kSize) {}

    // Room for n bytes (n <= kSize) at the returned pointer; Commit what was written.
    char* Room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) {
            Flush();
        }
        return p_;
    }
    void Commit(char* to) { p_ = to; }

    void Put(char c) {
        if (p_ == end_) {
            Flush();
        }
        *p_++ = c;
    }
    void Put(std::string_view s) {
        if (static_cast<std::size_t>(end_ - p_) < s.size()) {
            Flush();
            if (s.size() > kSize / 2) {
                out_.append(s);
                return;
            }
        }
        std::memcpy(p_, s.data(), s.size());
        p_ += s.size();
    }
    void Flush() {
        out_.append(buf_.get(), static_cast<std::size_t>(p_ - buf_.get()));
        p_ = buf_.get();
    }

    static constexpr std::size_t kSize = 64 * 1024;

private:
    std::string& out_;
    std::unique_ptr<char[]> buf_;
    char* p_;
    char* end_;
};

// CR LF and the indentation of up to kMaxDepth levels.
struct LineStarts {
    std::array<char, 2 + 2 * kMaxDepth> chars{};
    LineStarts() {
        chars.fill(' ');
        chars[0] = '\r';
        chars[1] = '\n';
    }
    std::string_view At(int level) const {
        return std::string_view(chars.data(), 2 + 2 * static_cast<std::size_t>(level));
    }
};
const LineStarts kLineStarts;

// What a character becomes inside a written string; empty when it stays as it is.
constexpr std::array<std::string_view, 256> MakeEscapes() {
    std::array<std::string_view, 256> t{};
    constexpr std::string_view kControl[32] = {
        "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\a",
        "\\b",     "\\t",     "\\n",     "\\v",     "\\f",     "\\r",     "\\u000e", "\\u000f",
        "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
        "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
    for (int c = 0; c < 32; ++c) {
        t[c] = kControl[c];
    }
    t['"'] = "\\\"";
    t['\\'] = "\\\\";
    return t;
}
constexpr auto kEscape = MakeEscapes();

// The display form (see Format's description in the header and the rules below).
class Writer {
public:
    explicit Writer(std::string& out) : sink_(out) {}
    void Finish() { sink_.Flush(); }

    void BeginObject() { Open(false, '{'); }
    void BeginArray() { Open(true, '['); }

    // An empty object is "{", an empty line and "}".
    void EndObject() {
        const Frame& f = frames_[static_cast<std::size_t>(depth_ - 1)];
        if (!f.any) {
            sink_.Put(kLineStarts.At(0));
        }
        sink_.Put(kLineStarts.At(depth_ - 1));
        sink_.Put('}');
        --depth_;
    }
    // "]" follows the last element unless an element started on a line of its own.
    void EndArray() {
        const Frame& f = frames_[static_cast<std::size_t>(depth_ - 1)];
        if (f.multiline) {
            sink_.Put(kLineStarts.At(depth_ - 1));
        }
        sink_.Put(']');
        --depth_;
    }

    // Every member on its own line, one level deeper; no blank after the colon.
    void Name(const StringToken& name) {
        Frame& f = frames_[static_cast<std::size_t>(depth_ - 1)];
        if (f.any) {
            sink_.Put(',');
        }
        f.any = true;
        sink_.Put(kLineStarts.At(depth_));
        PutString(name);
        sink_.Put(':');
    }

    void String(const StringToken& s) {
        BeforeScalar();
        PutString(s);
    }
    void Integer(std::string_view raw) {
        BeforeScalar();
        sink_.Put(raw);
    }
    void Number(const NumberToken& n) {
        BeforeScalar();
        char* p = sink_.Room(32);
        sink_.Commit(p + FormatNumber(n, p));
    }
    void Bool(bool b) {
        BeforeScalar();
        sink_.Put(b ? std::string_view("true") : std::string_view("false"));
    }
    void Null() {
        BeforeScalar();
        sink_.Put("null");
    }

private:
    struct Frame {
        bool array = false;
        bool any = false;        // an element or member has been written
        bool multiline = false;  // an element started on a line of its own
    };

    bool InArray() const {
        return depth_ > 0 && frames_[static_cast<std::size_t>(depth_ - 1)].array;
    }

    // Scalars of an array stay on the array's line, separated by commas without blanks.
    void BeforeScalar() {
        if (InArray()) {
            Frame& f = frames_[static_cast<std::size_t>(depth_ - 1)];
            if (f.any) {
                sink_.Put(',');
            }
            f.any = true;
        }
    }

    // An object or array inside an array starts on a new line one level deeper.
    void Open(bool array, char bracket) {
        if (InArray()) {
            Frame& f = frames_[static_cast<std::size_t>(depth_ - 1)];
            if (f.any) {
                sink_.Put(',');
            }
            f.any = true;
            f.multiline = true;
            sink_.Put(kLineStarts.At(depth_));
        }
        sink_.Put(bracket);
        frames_[static_cast<std::size_t>(depth_++)] = Frame{array, false, false};
    }

    void PutString(const StringToken& s) {
        sink_.Put('"');
        if (s.plain) {
            sink_.Put(s.raw);
        } else if (s.escaped) {
            decoded_.clear();
            AppendDecoded(decoded_, s.raw);
            PutEscaped(decoded_);
        } else {
            PutEscaped(s.raw);
        }
        sink_.Put('"');
    }

    void PutEscaped(std::string_view s) {
        std::size_t from = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const std::string_view e = kEscape[static_cast<unsigned char>(s[i])];
            if (!e.empty()) {
                sink_.Put(s.substr(from, i - from));
                sink_.Put(e);
                from = i + 1;
            }
        }
        sink_.Put(s.substr(from));
    }

    Sink sink_;
    int depth_ = 0;
    std::array<Frame, kMaxDepth> frames_{};
    std::string decoded_;
};

// Builds a tree. Only the innermost open container grows, so the pointers to the open
// ones stay valid.
class TreeBuilder {
public:
    Value TakeResult() { return std::move(root_); }

    void BeginObject() { open_.push_back(Add(Value::Kind::Object)); }
    void BeginArray() { open_.push_back(Add(Value::Kind::Array)); }
    void EndObject() { open_.pop_back(); }
    void EndArray() { open_.pop_back(); }

    void Name(const StringToken& name) {
        name_.clear();
        AppendDecoded(name_, name.raw);
    }
    void String(const StringToken& s) { AppendDecoded(Add(Value::Kind::String)->text, s.raw); }
    void Integer(std::string_view raw) { Add(Value::Kind::Number)->text = raw; }
    void Number(const NumberToken& n) {
        char buf[32];
        Add(Value::Kind::Number)->text.assign(buf, FormatNumber(n, buf));
    }
    void Bool(bool b) { Add(Value::Kind::Bool)->text = b ? "true" : "false"; }
    void Null() { Add(Value::Kind::Null); }

private:
    Value* Add(Value::Kind kind) {
        Value* v = &root_;
        if (!open_.empty()) {
            Value& parent = *open_.back();
            if (parent.kind == Value::Kind::Object) {
                parent.members.push_back(Member{std::move(name_), Value{}});
                name_.clear();
                v = &parent.members.back().value;
            } else {
                v = &parent.elements.emplace_back();
            }
        }
        v->kind = kind;
        return v;
    }

    Value root_;
    std::vector<Value*> open_;
    std::string name_;  // of the member whose value comes next
};

}  // namespace

std::string FormatText(std::string_view text) {
    std::string out;
    // The display form of a compact answer is about two to three times its size; the
    // reservation is address space only until it is written.
    out.reserve(text.size() * 3 + 4096);
    auto writer = std::make_unique<Writer>(out);
    Reader<Writer>(text, *writer).Run();
    writer->Finish();
    return out;
}

const Value* Value::Find(std::string_view name) const& {
    for (const Member& m : members) {
        if (m.name == name) {
            return &m.value;
        }
    }
    return nullptr;
}

Value ParseTree(std::string_view text) {
    TreeBuilder builder;
    Reader<TreeBuilder>(text, builder).Run();
    return builder.TakeResult();
}

}  // namespace json
