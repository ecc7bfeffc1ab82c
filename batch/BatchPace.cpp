#include "batch/BatchPace.h"

#include <algorithm>
#include <cmath>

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

SlotGrid::SlotGrid(Clock::duration interval, Shard shard, Clock::time_point now,
                   std::chrono::system_clock::time_point wallNow) {
    const std::int64_t shards = std::max(shard.count, 1);
    const std::int64_t mine = ((shard.index % shards) + shards) % shards;
    interval = std::max(interval, Clock::duration(1));
    stride_ = interval * shards;
    // The account's slot at or before now, by its number since the epoch; then back to the
    // nearest one of this shard's.
    const auto sinceEpoch = std::chrono::duration_cast<Clock::duration>(wallNow.time_since_epoch());
    std::int64_t slot = sinceEpoch / interval;
    Clock::duration into = sinceEpoch % interval;
    if (into < Clock::duration::zero()) {  // a clock before 1970
        into += interval;
        --slot;
    }
    const std::int64_t back = (((slot - mine) % shards) + shards) % shards;
    first_ = now - into - back * interval;
}

SlotGrid::Clock::time_point SlotGrid::At(std::int64_t j) const {
    return first_ + j * stride_;
}

std::int64_t SlotGrid::FirstAtOrAfter(Clock::time_point t) const {
    const std::int64_t since = (t - first_).count();
    const std::int64_t stride = stride_.count();
    return since <= 0 ? 0 : (since + stride - 1) / stride;
}

Pacer::Pacer(double accountQps, std::chrono::milliseconds second, Shard shard,
             Clock::time_point now, std::chrono::system_clock::time_point wallNow)
    : qps_(ShareOfPace(accountQps, shard.count)), second_(second), share_(qps_) {
    if (qps_ > 0 && shard.count > 1) {
        // Every shard works the interval out of the same figures, so that their grids agree.
        const double account = std::max(accountQps, kSlowestQps * shard.count);
        const std::chrono::duration<double, std::nano> exact(second);
        grid_.emplace(std::chrono::duration_cast<Clock::duration>(exact * kMargin / account), shard,
                      now, wallNow);
        nextOnGrid_ = grid_->FirstAtOrAfter(now);
    }
}

Pacer::Slot Pacer::Take(Clock::time_point now, bool newConnection) {
    const std::scoped_lock lock(mutex_);
    return TakeLocked(now, newConnection);
}

Pacer::Slot Pacer::TakeLocked(Clock::time_point now, bool newConnection) {
    const Clock::duration handshake =
        newConnection ? HandshakeAllowance() : Clock::duration::zero();
    Clock::time_point at = now;
    if (grid_) {
        const std::int64_t j = Kept(std::max(nextOnGrid_, grid_->FirstAtOrAfter(now)));
        at = grid_->At(j);
        nextOnGrid_ = j + 1;
    } else if (qps_ > 0) {
        at = std::max(now, next_);
        next_ = at + Interval() + handshake;
    }
    Forget(now);
    sent_.push_back(at);
    return {at, generation_, qps_, newConnection};
}

std::optional<Pacer::Slot> Pacer::Go(const Slot& slot, Clock::time_point now) {
    const std::scoped_lock lock(mutex_);
    if (qps_ <= 0) {
        return std::nullopt;
    }
    if (grid_) {
        // The slots after it are the other shards': a late request waits for a slot of its own.
        if (now <= slot.at + Lateness()) {
            return std::nullopt;
        }
        return TakeLocked(now, false);
    }
    if (lastGone_ != Clock::time_point{} && slot.at == lastGone_) {
        return std::nullopt;  // the time this call gave it before
    }
    const Clock::time_point at =
        lastGone_ == Clock::time_point{} ? now : std::max(now, lastGone_ + Interval());
    lastGone_ = at;
    next_ = std::max(next_, at + Interval());
    if (at <= now) {
        return std::nullopt;
    }
    return Slot{at, slot.generation, slot.qps, slot.newConnection};
}

double Pacer::Lower(int generation, Clock::time_point now) {
    const std::scoped_lock lock(mutex_);
    if (generation == generation_) {
        Forget(now);
        qps_ = qps_ > 0 ? std::max(qps_ * 0.75, kSlowestQps)
                        : std::max(1.0, 0.75 * static_cast<double>(sent_.size()));
        ++generation_;
        next_ = std::max(next_, now + Interval());
        if (grid_) {
            kept_ = qps_ / share_;
            nextOnGrid_ = std::max(nextOnGrid_, grid_->FirstAtOrAfter(now + Interval()));
        }
    }
    return qps_;
}

std::int64_t Pacer::Kept(std::int64_t j) const {
    if (kept_ >= 1) {
        return j;
    }
    // Slot i is kept when (i + 1) * kept_ passes a whole number that i * kept_ did not reach:
    // kept_ of the slots, spread evenly. The first kept one from j is worked out, then
    // checked, as rounding may put the estimate one off.
    const double f = kept_;
    const auto keeps = [f](std::int64_t i) {
        return std::floor(static_cast<double>(i + 1) * f) > std::floor(static_cast<double>(i) * f);
    };
    const double whole = std::floor(static_cast<double>(j) * f) + 1;
    std::int64_t i = std::max(j, static_cast<std::int64_t>(std::ceil(whole / f)) - 2);
    while (!keeps(i)) {
        ++i;
    }
    return i;
}

Pacer::Clock::duration Pacer::Interval() const {
    if (qps_ <= 0) {
        return Clock::duration::zero();
    }
    const std::chrono::duration<double, std::nano> second(second_);
    return std::chrono::duration_cast<Clock::duration>(second * kMargin / qps_);
}

Pacer::Clock::duration Pacer::Lateness() const {
    const std::chrono::duration<double, std::nano> second(second_);
    return std::chrono::duration_cast<Clock::duration>(second * (kMargin - 1) / 2);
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
