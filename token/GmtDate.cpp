#include "token/GmtDate.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/Text.h"

namespace token {

namespace {

constexpr std::array<const char*, 13> MonthDig = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The stored date is read from a copy of at most this many characters; with the longest
// day name the seconds still end within it.
constexpr std::size_t kMaxRead = 31;

// The working copy, cut into fields in place. A field that would run past the end of the
// text, while more fields follow, gives no field: nothing past the copy is ever read.
class FieldCursor {
public:
    explicit FieldCursor(const char* text) {
        if (text != nullptr) {
            while (len_ < kMaxRead && text[len_] != '\0') {
                buf_[len_] = text[len_];
                ++len_;
            }
        }
        buf_[len_] = '\0';
    }

    // Moves past the next `sep`; false when the text ends first.
    bool SkipPast(char sep) {
        while (pos_ < len_ && buf_[pos_] != sep) {
            ++pos_;
        }
        if (pos_ >= len_) {
            return false;
        }
        ++pos_;
        return true;
    }

    // The text up to the next `sep`, which is cut off. With lastField the end of the text
    // ends the field too; otherwise a field without its separator is no field.
    std::optional<std::string_view> Field(char sep, bool lastField = false) {
        const std::size_t start = pos_;
        while (pos_ < len_ && buf_[pos_] != sep) {
            ++pos_;
        }
        if (pos_ >= len_ && !lastField) {
            return std::nullopt;
        }
        const std::string_view field(buf_.data() + start, pos_ - start);
        if (pos_ < len_) {
            buf_[pos_] = '\0';
            ++pos_;
        }
        return field;
    }

private:
    std::array<char, kMaxRead + 1> buf_{};
    std::size_t len_ = 0;
    std::size_t pos_ = 0;
};

// The run-time library's conversion, -1 when it fails, keeping the low 16 bits.
std::uint16_t FieldValue(std::string_view field) {
    const std::int32_t value = pv::TryStrToInt(field).value_or(-1);
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
}

DateTime EncodeDateTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                        unsigned sec) {
    using namespace std::chrono;
    const auto fail = [] { return ConvertError("Invalid argument to date encode"); };
    // chrono::day and chrono::month keep only 8 bits: day 257 would pass as day 1.
    if (year < 1 || year > 9999 || month > 12 || day > 31 || hour > 23 || minute > 59 || sec > 59) {
        throw fail();
    }
    const year_month_day ymd{std::chrono::year{static_cast<int>(year)}, std::chrono::month{month},
                             std::chrono::day{day}};
    if (!ymd.ok()) {
        throw fail();
    }
    return DateTime{sys_days{ymd}} + hours{hour} + minutes{minute} + seconds{sec};
}

}  // namespace

int GetMonthDig(const char* Value) {
    if (Value == nullptr) {
        return 0;
    }
    const std::string_view value(Value);
    for (std::size_t i = 1; i < MonthDig.size(); ++i) {
        if (pv::EqualsIgnoreCase(value, MonthDig[i])) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

DateTime GMTToDateTime(const char* pSour) {
    FieldCursor cur(pSour);
    // Day name, comma, blank; a text that ends before the seconds reads as no date.
    if (!cur.SkipPast(',') || !cur.SkipPast(' ')) {
        return kZeroDateTime;
    }
    const auto day = cur.Field(' ');
    if (!day) {
        return kZeroDateTime;
    }
    const std::uint16_t wDay = FieldValue(*day);

    const auto month = cur.Field(' ');
    if (!month) {
        return kZeroDateTime;
    }
    const std::string monthText(*month);
    const auto wMonth = static_cast<std::uint16_t>(GetMonthDig(monthText.c_str()));
    if (wMonth == 0) {
        return kZeroDateTime;
    }

    const auto year = cur.Field(' ');
    if (!year) {
        return kZeroDateTime;
    }
    const std::uint16_t wYear = FieldValue(*year);
    if (wYear == 0) {
        return kZeroDateTime;
    }

    const auto hour = cur.Field(':');
    if (!hour) {
        return kZeroDateTime;
    }
    const std::uint16_t wHour = FieldValue(*hour);
    const auto minute = cur.Field(':');
    if (!minute) {
        return kZeroDateTime;
    }
    const std::uint16_t wMinute = FieldValue(*minute);
    // The seconds end at a blank or with the text; the zone designation is not read.
    const std::uint16_t wSec = FieldValue(*cur.Field(' ', true));

    return EncodeDateTime(wYear, wMonth, wDay, wHour, wMinute, wSec);
}

}  // namespace token
