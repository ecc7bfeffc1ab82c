// HTTPEncode: which bytes pass, a blank as "+", upper-case "%XX", a zero byte ends the input.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/HttpEncode.h"

namespace {

// What each byte value becomes on its own; 0x00 ends the input, so it gives nothing.
constexpr std::array<const char*, 256> kEncoded = {
    // clang-format off
    "", "%01", "%02", "%03", "%04", "%05", "%06", "%07", "%08", "%09", "%0A", "%0B", "%0C", "%0D", "%0E", "%0F",
    "%10", "%11", "%12", "%13", "%14", "%15", "%16", "%17", "%18", "%19", "%1A", "%1B", "%1C", "%1D", "%1E", "%1F",
    "+", "!", "%22", "%23", "$", "%25", "%26", "'", "(", ")", "*", "%2B", "%2C", "-", ".", "%2F",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "%3A", "%3B", "%3C", "%3D", "%3E", "%3F",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "%5B", "%5C", "%5D", "%5E", "_",
    "%60", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "%7B", "%7C", "%7D", "%7E", "%7F",
    "%80", "%81", "%82", "%83", "%84", "%85", "%86", "%87", "%88", "%89", "%8A", "%8B", "%8C", "%8D", "%8E", "%8F",
    "%90", "%91", "%92", "%93", "%94", "%95", "%96", "%97", "%98", "%99", "%9A", "%9B", "%9C", "%9D", "%9E", "%9F",
    "%A0", "%A1", "%A2", "%A3", "%A4", "%A5", "%A6", "%A7", "%A8", "%A9", "%AA", "%AB", "%AC", "%AD", "%AE", "%AF",
    "%B0", "%B1", "%B2", "%B3", "%B4", "%B5", "%B6", "%B7", "%B8", "%B9", "%BA", "%BB", "%BC", "%BD", "%BE", "%BF",
    "%C0", "%C1", "%C2", "%C3", "%C4", "%C5", "%C6", "%C7", "%C8", "%C9", "%CA", "%CB", "%CC", "%CD", "%CE", "%CF",
    "%D0", "%D1", "%D2", "%D3", "%D4", "%D5", "%D6", "%D7", "%D8", "%D9", "%DA", "%DB", "%DC", "%DD", "%DE", "%DF",
    "%E0", "%E1", "%E2", "%E3", "%E4", "%E5", "%E6", "%E7", "%E8", "%E9", "%EA", "%EB", "%EC", "%ED", "%EE", "%EF",
    "%F0", "%F1", "%F2", "%F3", "%F4", "%F5", "%F6", "%F7", "%F8", "%F9", "%FA", "%FB", "%FC", "%FD", "%FE", "%FF",
    // clang-format on
};

TEST(HTTPEncode, EveryByteValue) {
    std::string all;
    std::string expected;
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(pv::HTTPEncode(one), kEncoded[b]) << "byte " << b;
        if (b != 0) {
            all += one;
            expected += kEncoded[b];
        }
    }
    // All at once: runs of unchanged bytes between escapes come out in order.
    EXPECT_EQ(pv::HTTPEncode(all), expected);
}

TEST(HTTPEncode, Texts) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"a b", "a+b"},
        {"x=1&y=2", "x%3D1%26y%3D2"},
        {"\xC3\xA4", "%C3%A4"},  // UTF-8 "ä"
        {"Zm9vYg==", "Zm9vYg%3D%3D"},
        {"a+b/c", "a%2Bb%2Fc"},
        {std::string("ab\0c d", 6), "ab"},  // a zero byte ends the input
        {std::string("\0abc", 4), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pv::HTTPEncode(c.in), c.out) << c.in;
    }
}

}  // namespace
