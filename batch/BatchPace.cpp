#include "batch/BatchPace.h"

#include <algorithm>

namespace pv {

// 3 % over the exact interval: room for the arrival jitter on a loaded machine (30 ms in a
// second), where the service counts a request when it has read it.
constexpr double kMargin = 1.03;

double ShareOfPace(double accountQps, int shards) {
    if (accountQps <= 0) {
        return 0;
    }
    return std::max(accountQps / std::max(shards, 1), kSlowestQps);
}

Pacer::Slot Pacer::Take(Clock::time_point now, bool newConnection) {
    const std::scoped_lock lock(mutex_);
    Clock::time_point at = now;
    if (qps_ > 0) {
        at = std::max(now, next_);
        next_ = at + Interval() + (newConnection ? HandshakeAllowance() : Clock::duration::zero());
    }
    Forget(now);
    sent_.push_back(at);
    return {at, generation_, qps_};
}

Pacer::Clock::time_point Pacer::Go(Clock::time_point now) {
    const std::scoped_lock lock(mutex_);
    if (qps_ <= 0) {
        return now;
    }
    const Clock::time_point at =
        lastGone_ == Clock::time_point{} ? now : std::max(now, lastGone_ + Interval());
    lastGone_ = at;
    next_ = std::max(next_, at + Interval());
    return at;
}

double Pacer::Lower(int generation, Clock::time_point now) {
    const std::scoped_lock lock(mutex_);
    if (generation == generation_) {
        Forget(now);
        qps_ = qps_ > 0 ? std::max(qps_ * 0.75, kSlowestQps)
                        : std::max(1.0, 0.75 * static_cast<double>(sent_.size()));
        ++generation_;
        next_ = std::max(next_, now + Interval());
    }
    return qps_;
}

Pacer::Clock::duration Pacer::Interval() const {
    if (qps_ <= 0) {
        return Clock::duration::zero();
    }
    const std::chrono::duration<double, std::nano> second(second_);
    return std::chrono::duration_cast<Clock::duration>(second * kMargin / qps_);
}

Pacer::Clock::duration Pacer::HandshakeAllowance() const {
    return std::chrono::duration_cast<Clock::duration>(second_) / 10;
}

void Pacer::Forget(Clock::time_point now) {
    while (!sent_.empty() && sent_.front() <= now - second_) {
        sent_.pop_front();
    }
}

}  // namespace pv
