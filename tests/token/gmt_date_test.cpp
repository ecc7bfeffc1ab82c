/*
 * Checks the date parser and the month lookup against tables of texts. A text has one of three
 * results: a date-time, the zero date-time when it ends too early or has no usable month or year,
 * or ConvertError when its fields are read but form no date and time. The rows also pin how fields
 * are cut at single separators and reduced to 16 bits. The day name is skipped, not compared with
 * the date.
 */
#include <gtest/gtest.h>

#include <optional>

#include "token/GmtDate.h"

namespace {

using namespace std::chrono;
using token::DateTime;
using token::kZeroDateTime;

// Plain calendar arithmetic in UTC, independent of the parser under test. It does no range checks,
// so pass only dates that exist.
DateTime At(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return DateTime{sys_days{year{y} / mo / d}} + hours{h} + minutes{mi} + seconds{s};
}

// kZeroDateTime is an expected value like the others; only an empty optional asks for an
// exception.
struct DateCase {
    const char* text;
    std::optional<DateTime> expected;  // nothing: the conversion failure is raised
};

const DateTime kSample = At(1994, 11, 6, 8, 49, 37);

TEST(GMTToDateTime, ReadsTheFieldsAsWritten) {
    // A field that is no number becomes -1, kept as 65535. An empty year, day -1, hour "8a" and
    // empty seconds thus fail the range checks and throw, while a bad month gives 0 and so the
    // zero date-time. Separators decide what counts as a field: in "Sun,06 Nov 1994 ..." the first
    // blank comes after "06", so the day is "Nov" and the month "1994", which is no month. In the
    // RFC 850 row the day is "06-Nov-94" and the month "08:49:37".
    const DateCase cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", kSample},
        {"Sun, 06 nOV 1994 08:49:37 GMT", kSample},
        {"Sun, 06 Nov 1994 08:49:37 PST", kSample},
        {"Sun, 06 Nov 1994 08:49:37", kSample},
        {"Sun, 06 Nov 1994  08:49:37 GMT", kSample},  // the hour's leading blank is skipped
        {"Sun, 0x6 Nov $7CA 08:49:37 GMT", kSample},  // hexadecimal fields
        {"Sun, 06 Nov 67530 08:49:37 GMT", kSample},  // only the low 16 bits: 67530 - 65536
        {"Wednesday, 09 Nov 1994 08:49:37 GMT", At(1994, 11, 9, 8, 49, 37)},
        // The 32nd character is not read: the seconds end after "3".
        {"Wednesday , 09 Nov 1994 08:49:37 GMT", At(1994, 11, 9, 8, 49, 3)},
        {"Tue, 29 Feb 2000 12:00:00 GMT", At(2000, 2, 29, 12, 0, 0)},
        {"Fri, 31 Dec 9999 23:59:59 GMT", At(9999, 12, 31, 23, 59, 59)},
        {"Mon, 01 Jan 0001 00:00:00 GMT", At(1, 1, 1, 0, 0, 0)},

        // No month or no year: 0.
        {"Sun, 06 November 1994 08:49:37 GMT", kZeroDateTime},
        {"Sun, 06 No 1994 08:49:37 GMT", kZeroDateTime},
        {"Sun,  06 Nov 1994 08:49:37 GMT", kZeroDateTime},  // the month field holds "06"
        {"Sun, 06  Nov 1994 08:49:37 GMT", kZeroDateTime},  // the month field is empty
        {"Sun, 06 Nov 0000 08:49:37 GMT", kZeroDateTime},
        {"Sun, 06 Nov 65536 08:49:37 GMT", kZeroDateTime},
        {"Sunday, 06-Nov-94 08:49:37 GMT", kZeroDateTime},  // RFC 850
        // Texts that end before the seconds.
        {"", kZeroDateTime},
        {"Sun", kZeroDateTime},
        {"Sun,", kZeroDateTime},
        {"Sun,06 Nov 1994 08:49:37 GMT", kZeroDateTime},
        {"Sun Nov  6 08:49:37 1994", kZeroDateTime},  // asctime: no comma
        {"Sun, 06", kZeroDateTime},
        {"Sun, 06 Nov 1994", kZeroDateTime},
        {"Sun, 06 Nov 1994 08:49", kZeroDateTime},

        // Fields that form no date and time.
        {"Sun, 06 Nov  1994 08:49:37 GMT", std::nullopt},  // empty year: 65535
        {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, -1 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Thu, 29 Feb 1900 08:49:37 GMT", std::nullopt},
        {"Wed, 29 Feb 2023 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49: GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:", std::nullopt},
        {"Sun, 06 Nov 1994 8a:49:37 GMT", std::nullopt},
        {"Sat, 01 Jan 10000 00:00:00 GMT", std::nullopt},
        // Days past 255 must not wrap into range (257 & 0xFF is 1).
        {"Tue, 257 Dec 2026 12:00:00 GMT", std::nullopt},
        {"Tue, $101 Dec 2026 12:00:00 GMT", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.expected) {
            // An exception here would leave the loop and end the test, so the rows after it would
            // not run.
            EXPECT_EQ(token::GMTToDateTime(c.text), *c.expected);
        } else {
            EXPECT_THROW(token::GMTToDateTime(c.text), token::ConvertError);
        }
    }
}

// A null pointer is read like an empty text: the search for the comma fails at once.
TEST(GMTToDateTime, ZeroIsTheStartOfTheScale) {
    EXPECT_EQ(kZeroDateTime, DateTime{sys_days{year{1899} / December / 30}});
    EXPECT_EQ(token::GMTToDateTime(nullptr), kZeroDateTime);
}

// The whole text must equal an abbreviation, so neither a prefix, a longer name nor a leading
// blank counts. The lookup's table has an empty string at index 0, but the search starts at 1, so
// "" finds nothing and gives 0.
TEST(GetMonthDig, MatchesWholeAbbreviationsInAnyCase) {
    const struct {
        const char* value;
        int expected;
    } cases[] = {
        {"Jan", 1},  {"jAN", 1},     {"MAY", 5},  {"Dec", 12}, {"dec", 12},  {"Ma", 0},
        {"Mayy", 0}, {"January", 0}, {" Jan", 0}, {"", 0},     {nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(null)" : c.value);
        EXPECT_EQ(token::GetMonthDig(c.value), c.expected);
    }
}

}  // namespace
