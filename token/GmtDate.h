#pragma once
// Parsing of the HTTP "Date" header text that the token cache stores.

#include <chrono>
#include <stdexcept>

namespace token {

// Date-times at millisecond precision, counted from the zero date-time, midnight at the start
// of 30 December 1899.
using DateTime = std::chrono::sys_time<std::chrono::milliseconds>;
inline constexpr DateTime kZeroDateTime{
    std::chrono::sys_days{std::chrono::year{1899} / std::chrono::December / 30}};

// Raised when fields form no valid date and time.
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// 1..12 for "Jan".."Dec" compared without regard to case, 0 otherwise.
int GetMonthDig(const char* Value);

// Reads at most the first 31 characters of an IMF-fixdate text. kZeroDateTime when the
// month or the year cannot be read; throws ConvertError for fields that form no valid
// date and time.
DateTime GMTToDateTime(const char* pSour);

}  // namespace token
