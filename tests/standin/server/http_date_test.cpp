// The Date header's form.

#include <gtest/gtest.h>

#include <chrono>

#include "standin/server/HttpDate.h"

namespace standin {
namespace {

// Compares ImfFixdate with the expected text for three instants: noon on an ordinary day, the
// epoch at midnight, whose day is padded to 01, and the last second of a leap day.
TEST(StandinDate, WritesImfFixdate) {
    using namespace std::chrono;
    struct Case {
        sys_seconds when;
        std::string text;
    };
    const std::vector<Case> cases = {
        {sys_days{2026y / December / 15} + 12h, "Tue, 15 Dec 2026 12:00:00 GMT"},
        {sys_days{1970y / January / 1}, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {sys_days{2024y / February / 29} + 23h + 59min + 59s, "Thu, 29 Feb 2024 23:59:59 GMT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImfFixdate(c.when), c.text);
    }
}

}  // namespace
}  // namespace standin
