#pragma once
// The account's limits, as the real service applies them to each registered application:
// recognitions in any one second and recognitions in a UTC day.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "standin/api/Api.h"

namespace standin {

struct LimitsConfig {
    int qps = 0;             // recognitions in any second; 0: no limit
    std::int64_t daily = 0;  // recognitions in a UTC day; 0: no limit
};

class AccountLimits {
public:
    explicit AccountLimits(LimitsConfig config) : config_(config) {}

    // Counts one recognition arriving at now (steady for the second, system time for the
    // day), or names the limit that refuses it: DailyLimit once the day's count is
    // reached, QpsLimit when the last second already holds qps recognitions. A refused
    // recognition is not counted. Thread-safe.
    std::optional<ErrorCode> Take(std::chrono::steady_clock::time_point now,
                                  std::chrono::system_clock::time_point wallNow);

private:
    const LimitsConfig config_;
    std::mutex mutex_;
    std::deque<std::chrono::steady_clock::time_point> lastSecond_;
    std::int64_t day_ = 0;  // days since 1970-01-01, UTC
    std::int64_t dayCount_ = 0;
};

}  // namespace standin
