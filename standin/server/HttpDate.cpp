/*
 * Formats a time point as an HTTP date in GMT, splitting it into calendar day and time of day
 * without the process time zone.
 */
#include "standin/server/HttpDate.h"

#include <array>
#include <cstdio>

namespace standin {

// Names are spelled out here: strftime would follow the process locale.
std::string ImfFixdate(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                         "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // floor rounds towards the past, so times before 1970 also leave a time of day that is not
    // negative.
    const auto secs = floor<seconds>(when);
    const auto days = floor<std::chrono::days>(secs);
    const year_month_day ymd{days};
    const hh_mm_ss hms{secs - days};
    const weekday wd{days};
    char buf[40];
    // c_encoding() counts from Sunday as 0, as kDays does; months count from 1, hence the
    // subtraction.
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[wd.c_encoding()],
                  static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                  static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    return buf;
}

}  // namespace standin
