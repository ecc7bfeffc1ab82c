#include "platform/HttpEncode.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace pv {
namespace {

enum class Class : std::uint8_t { Copy, Blank, Escape };

// NoConversion: letters, digits and !$'()*-.@_ are copied; a blank becomes "+"; every
// other byte becomes "%XX".
constexpr std::array<Class, 256> kClass = [] {
    std::array<Class, 256> table{};
    for (int b = 0; b < 256; ++b) {
        const bool alnum =
            (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
        bool mark = false;
        for (const char c : std::string_view("!$'()*-.@_")) {
            mark = mark || b == c;
        }
        table[static_cast<std::size_t>(b)] =
            (alnum || mark) ? Class::Copy : (b == ' ' ? Class::Blank : Class::Escape);
    }
    return table;
}();

constexpr char kHex[] = "0123456789ABCDEF";

inline Class ClassOf(char c) {
    return kClass[static_cast<unsigned char>(c)];
}

}  // namespace

std::string HTTPEncode(std::string_view AStr) {
    // A zero byte ends the input.
    if (const void* zero = std::memchr(AStr.data(), 0, AStr.size()); zero != nullptr) {
        AStr =
            AStr.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - AStr.data()));
    }

    // Size the output exactly instead of three times the input: the image parameter is
    // megabytes long.
    std::size_t length = AStr.size();
    for (const char c : AStr) {
        length += ClassOf(c) == Class::Escape ? 2 : 0;
    }
    std::string out(length, '\0');

    char* o = out.data();
    const char* p = AStr.data();
    const char* const end = p + AStr.size();
    while (p != end) {
        // Copy a run without escapes in one go.
        const char* run = p;
        while (p != end && ClassOf(*p) == Class::Copy) {
            ++p;
        }
        const auto runLength = static_cast<std::size_t>(p - run);
        std::memcpy(o, run, runLength);
        o += runLength;
        if (p == end) {
            break;
        }
        const auto b = static_cast<unsigned char>(*p++);
        if (ClassOf(static_cast<char>(b)) == Class::Blank) {
            *o++ = '+';
        } else {
            o[0] = '%';
            o[1] = kHex[b >> 4];
            o[2] = kHex[b & 0x0F];
            o += 3;
        }
    }
    return out;
}

}  // namespace pv
