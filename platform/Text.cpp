/*
 * Helpers for text handled as bytes: trimming, UTF-8 checking and repair, integer parsing and
 * caseless comparison. None depends on the locale. The check and the repair share one sequence
 * decoder, so text that passes the check comes through the repair unchanged.
 */
#include "platform/Text.h"

#include <cstddef>

namespace pv {

// Strips blanks and control bytes at both ends. The cast matters where char is signed: bytes of
// UTF-8 sequences would otherwise be negative and get trimmed. The result points into the caller's
// storage and must not outlive it.
std::string_view TrimView(std::string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) {
        ++b;
    }
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) {
        --e;
    }
    return s.substr(b, e - b);
}

std::string Trim(std::string_view s) {
    return std::string(TrimView(s));
}

namespace {

// The length of the well-formed sequence that starts at p, 0 when none does.
std::size_t SequenceLength(const unsigned char* p, const unsigned char* end) {
    // Reads a byte at once, so callers must ensure p < end.
    const unsigned char c = *p;
    if (c < 0x80) {
        return 1;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < len) {
        return 0;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    // Rejects what the byte patterns alone let through: overlong forms such as E0 80 80,
    // surrogates, and values beyond U+10FFFF.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
        return 0;
    }
    return len;
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const std::size_t len = SequenceLength(p, end);
        if (len == 0) {
            return false;
        }
        p += len;
    }
    return true;
}

std::string ValidUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = begin + s.size();
    for (const auto* p = begin; p < end;) {
        const std::size_t len = SequenceLength(p, end);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Advancing a single byte lets valid text right after a broken sequence survive: E2 82
            // 41 gives two U+FFFD and then "A".
            ++p;
        } else {
            out.append(s.substr(static_cast<std::size_t>(p - begin), len));
            p += len;
        }
    }
    return out;
}

// Accepts leading spaces, one sign, then decimal digits or hexadecimal ones after "$" or "0x".
// Anything else, a trailing space included, gives nullopt.
std::optional<std::int32_t> TryStrToInt(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix without digits ends here, as does empty text.
    if (i >= s.size()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        // Checked after each digit, so value never exceeds 2^32 before the next multiplication and
        // the 64-bit arithmetic cannot overflow however long the text is.
        if (value > 0x100000000LL) {
            return std::nullopt;
        }
    }
    if (negative) {
        value = -value;
    }
    if (base == 16 && !negative && value <= 0xFFFFFFFFLL) {
        // A hexadecimal text names a 32-bit pattern: "$FFFFFFFF" is -1.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
    // Applies to decimal and negated values: "2147483648" fails, while "-2147483648" still fits.
    if (value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// Folds only A to Z; other bytes, those of accented letters included, must match exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

}  // namespace pv
