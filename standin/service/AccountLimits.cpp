/*
 * Both limits are tested under one lock before either is charged, so a recognition refused by one
 * costs nothing on the other.
 */
#include "standin/service/AccountLimits.h"

namespace standin {

std::optional<ErrorCode> AccountLimits::Take(std::chrono::steady_clock::time_point now,
                                             std::chrono::system_clock::time_point wallNow) {
    const std::lock_guard lock(mutex_);
    const std::int64_t day =
        std::chrono::floor<std::chrono::days>(wallNow).time_since_epoch().count();
    // Any change of day resets the count, even a clock set back past midnight.
    if (day != day_) {
        day_ = day;
        dayCount_ = 0;
    }
    if (config_.daily > 0 && dayCount_ >= config_.daily) {
        return ErrorCode::DailyLimit;
    }
    if (config_.qps > 0) {
        // Sliding: a recognition leaves the window one second after it arrived.
        while (!lastSecond_.empty() && now - lastSecond_.front() >= std::chrono::seconds(1)) {
            lastSecond_.pop_front();
        }
        // With qps 2, arrivals at 0.0 and 0.4 s refuse one at 0.9 s and admit one at 1.0 s.
        if (lastSecond_.size() >= static_cast<std::size_t>(config_.qps)) {
            return ErrorCode::QpsLimit;
        }
        lastSecond_.push_back(now);
    }
    ++dayCount_;
    return std::nullopt;
}

}  // namespace standin
