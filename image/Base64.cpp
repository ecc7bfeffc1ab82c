/*
 * Encodes a byte buffer as Base64, mostly two characters per table look-up. Both tables are built
 * at compile time, the pair table from the alphabet. The encoder takes six bytes per pass while it
 * can, then three, and pads what is left. The caller supplies room for the whole result, and no
 * terminating zero is written.
 */
#include "image/Base64.h"

#include <array>
#include <cstring>
#include <string_view>

#include "image/BigEndian.h"

namespace b64 {
namespace {

// RFC 4648, Table 1. Exactly 64 entries; no terminating zero.
constexpr std::array<char, 64> Base64_Chars = [] {
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<char, 64> chars{};
    for (std::size_t i = 0; i < chars.size(); ++i) {
        chars[i] = kAlphabet[i];
    }
    return chars;
}();

constexpr char kPad = '=';

// The two characters of every 12-bit value, first character in the low byte, so that a
// group of three bytes costs two look-ups instead of four.
constexpr std::array<std::uint16_t, 4096> kPairs = [] {
    std::array<std::uint16_t, 4096> pairs{};
    for (std::size_t v = 0; v < pairs.size(); ++v) {
        const auto first = static_cast<unsigned char>(Base64_Chars[v >> 6]);
        const auto second = static_cast<unsigned char>(Base64_Chars[v & 0x3F]);
        // For v = 1 the characters are 'A' (0x41) and 'B' (0x42), stored as 0x4241.
        pairs[v] = static_cast<std::uint16_t>(first | (second << 8));
    }
    return pairs;
}();

inline void PutPair(char* out, std::uint32_t twelveBits) {
    const std::uint16_t pair = kPairs[twelveBits];
    // Splitting by shifts keeps the character order the same on hosts of either byte order.
    const char chars[2] = {static_cast<char>(pair & 0xFF), static_cast<char>(pair >> 8)};
    std::memcpy(out, chars, 2);
}

}  // namespace

std::int32_t Base64Encode(const void* Source, std::int32_t SourceSize, char* Base64Buf) {
    if (SourceSize <= 0) {
        return 0;
    }
    const auto* in = static_cast<const unsigned char*>(Source);
    char* out = Base64Buf;
    std::int32_t left = SourceSize;

    // Two groups per pass; the eight-byte load needs eight readable bytes.
    while (left >= 8) {
        const std::uint64_t v = pv::LoadBigEndian64(in);
        // The top 48 bits give four 12-bit values; the low 16 bits belong to the next group and
        // are read again.
        PutPair(out, static_cast<std::uint32_t>(v >> 52) & 0xFFF);
        PutPair(out + 2, static_cast<std::uint32_t>(v >> 40) & 0xFFF);
        PutPair(out + 4, static_cast<std::uint32_t>(v >> 28) & 0xFFF);
        PutPair(out + 6, static_cast<std::uint32_t>(v >> 16) & 0xFFF);
        in += 6;
        out += 8;
        left -= 6;
    }
    // At most seven bytes arrive here: 13 input bytes leave 7 after one pass, then two groups of
    // three and a single byte, 20 characters in all.
    for (; left >= 3; left -= 3, in += 3, out += 4) {
        const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        PutPair(out, v >> 12);
        PutPair(out + 2, v & 0xFFF);
    }
    if (left == 1) {
        out[0] = Base64_Chars[in[0] >> 2];
        out[1] = Base64_Chars[(in[0] & 0x03) << 4];
        out[2] = kPad;
        out[3] = kPad;
        out += 4;
    } else if (left == 2) {
        // The bytes 4D 61 give indices 19, 22 and 4, so the text is "TWE=".
        out[0] = Base64_Chars[in[0] >> 2];
        out[1] = Base64_Chars[((in[0] & 0x03) << 4) | (in[1] >> 4)];
        out[2] = Base64_Chars[(in[1] & 0x0F) << 2];
        out[3] = kPad;
        out += 4;
    }
    return static_cast<std::int32_t>(out - Base64Buf);
}

}  // namespace b64
