/*
 * Turns Base64 text into bytes through a 256-entry table filled at compile time, gathering six
 * bits per character and writing three bytes for each full group of four.
 */
#include "standin/service/Base64Decode.h"

#include <array>
#include <cstdint>

namespace standin {
namespace {

// Indexed by a character's unsigned value. -1 marks what lies outside the alphabet, '=' included,
// so padding left inside the text is refused by the same test as a stray character.
constexpr std::array<std::int8_t, 256> MakeTable() {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto kTable = MakeTable();

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
    std::size_t padding = 0;
    while (padding < 2 && !text.empty() && text.back() == '=') {
        text.remove_suffix(1);
        ++padding;
    }
    // With padding the whole must be a multiple of four; without, one leftover
    // character cannot carry a byte.
    if ((padding > 0 && (text.size() + padding) % 4 != 0) || text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string out;
    // The extra 2 covers the bytes of an incomplete last group.
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const std::int8_t v = kTable[static_cast<unsigned char>(c)];
        if (v < 0) {
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<char>(bits >> 16));
            out.push_back(static_cast<char>(bits >> 8));
            out.push_back(static_cast<char>(bits));
            bits = 0;
            count = 0;
        }
    }
    // Three characters hold 18 bits, of which the top 16 make two bytes; two hold 12, of which the
    // top 8 make one. "QUI" gives 66824: shifted by 10 it is 'A', by 2 its low byte is 'B'.
    if (count == 3) {
        out.push_back(static_cast<char>(bits >> 10));
        out.push_back(static_cast<char>(bits >> 2));
    } else if (count == 2) {
        out.push_back(static_cast<char>(bits >> 4));
    }
    return out;
}

}  // namespace standin
