// UTF-8: which bytes are well-formed, and the text made so with U+FFFD for each byte that is
// not.

#include <gtest/gtest.h>

#include <string>

#include "platform/Text.h"

namespace {

TEST(Utf8, WellFormedSequencesKeptEveryOtherByteReplaced) {
    // Stands once for each bad byte, not once for each broken sequence: the two bytes of a
    // character cut short at the end give two of these, and the two overlong forms, of 2 and 3
    // bytes, give five.
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        const char* what;
        std::string text;
        std::string valid;
    };
    const Case cases[] = {
        {"ASCII and two to four bytes", "a\xC3\xA9\xE8\xA1\xA8\xF0\x9F\x98\x80",
         "a\xC3\xA9\xE8\xA1\xA8\xF0\x9F\x98\x80"},
        {"empty", "", ""},
        {"a lone continuation byte", "a\x80z", "a" + r + "z"},
        {"a sequence cut short by another", "\xC3\xF0\x9F\x98\x80", r + "\xF0\x9F\x98\x80"},
        {"cut short at the end", "\xE8\xA1", r + r},
        {"overlong", "\xC0\xAF\xE0\x80\xAF", r + r + r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"bytes that start nothing", "\xFE\xFF", r + r},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pv::ValidUtf8(c.text), c.valid) << c.what;
        // A text is valid exactly when the repair leaves it unchanged, so the table needs no
        // column for this answer.
        EXPECT_EQ(pv::IsValidUtf8(c.text), c.text == c.valid) << c.what;
    }
}

}  // namespace
