#pragma once
// Small text helpers: trimming, case-insensitive comparison, integer conversion, UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pv {

// Removes leading and trailing characters of code 32 or less (blanks and control
// characters). Works on UTF-8 bytes: every byte of a multi-byte sequence is >= 0x80.
std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool IsValidUtf8(std::string_view s);
// The text as well-formed UTF-8: each byte that starts no well-formed sequence becomes U+FFFD.
std::string ValidUtf8(std::string_view s);

// The run-time library's integer conversion: leading blanks, an optional sign, then
// decimal digits, or hexadecimal after "$" or "0x"; nothing may follow. Values beyond
// 32 bits and any other text give no value.
std::optional<std::int32_t> TryStrToInt(std::string_view s);

// Compares ASCII letters without regard to case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace pv
