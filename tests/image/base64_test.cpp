// The Base64 encoder: RFC 4648 output, checked against an independent reference.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "image/Base64.h"
#include "support/RandomBytes.h"

namespace {

using pvtest::RandomBytes;

// Encodes into a buffer prefilled with "#" and larger than the text, so that the returned length
// and any stray write behind it can both be checked. The tests compare the trimmed result with
// fixed vectors and with the separate bit-by-bit encoder.
std::string EncodeBuffer(std::string_view in) {
    // Leaves at least four spare bytes: one input byte gets 8 for a text of 4, and three get 12
    // for a text of 4.
    std::string out(in.size() / 3 * 4 + 8, '#');
    const std::int32_t n =
        b64::Base64Encode(in.data(), static_cast<std::int32_t>(in.size()), out.data());
    EXPECT_EQ(out.substr(static_cast<std::size_t>(n)), std::string(out.size() - n, '#'))
        << "wrote past the text";
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Straightforward bit by bit, as an independent reference.
std::string Reference(std::string_view in) {
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : in) {
        // Old bits may fall off the top: at most 4 unused bits remain before a byte is added, so
        // only the low 12 matter.
        bits = (bits << 8) | static_cast<unsigned char>(c);
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 0x3F];
        }
    }
    if (count > 0) {
        // Zero bits fill up the last character. For "f", 0x66 first gives index 25 and leaves 2
        // bits; shifted left by 4 and masked they give 32, so "Zg", then padded to "Zg==".
        out += kAlphabet[(bits << (6 - count)) & 0x3F];
    }
    while (out.size() % 4 != 0) {
        out += '=';
    }
    return out;
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, out] : vectors) {
        EXPECT_EQ(EncodeBuffer(in), out) << in;
    }
}

TEST(Base64, AgreesWithReferenceAtEverySize) {
    // Small sizes cover the fast loop's eight-byte reads and each tail.
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 40; ++n) {
        sizes.push_back(n);
    }
    // Sizes around 6144 and its double, covering each remainder modulo 3, so long inputs meet
    // every kind of tail.
    for (const std::size_t n : {6143, 6144, 6145, 6146, 12288, 12290, 100000}) {
        sizes.push_back(n);
    }
    for (const std::size_t n : sizes) {
        // Bytes of 0xFF also show up any sign extension of char; they and the zeros use the two
        // ends of the alphabet, "/" and "A".
        for (const std::string& in : {RandomBytes(n, static_cast<unsigned>(n)),
                                      std::string(n, '\xFF'), std::string(n, '\0')}) {
            const std::string expected = Reference(in);
            EXPECT_EQ(EncodeBuffer(in), expected) << n;
        }
    }
}

}  // namespace
