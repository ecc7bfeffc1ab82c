#pragma once
// The pace of a batch run: requests evenly spread at qps a second, lowered after error 18.

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

namespace pv {

// The slowest pace: one request a day. A slower one (a qps in config.cfg) is taken as this:
// its interval would overflow the clock's count and turn into no pace at all.
inline constexpr double kSlowestQps = 1.0 / 86400;

// The pace of one of `shards` processes that split a run (--shard K/N) with no word between
// them: the account's limit is one limit, so each keeps to its share, accountQps / shards
// (10 over 4 shards is 2.5 a second), never slower than kSlowestQps. No pace (0) stays none;
// shards below 1 count as one.
double ShareOfPace(double accountQps, int shards);

// Slots are handed out in order, one interval apart, so that no two requests come closer
// than the interval, even after an idle spell (no burst at the start of a second).
class Pacer {
public:
    using Clock = std::chrono::steady_clock;

    // qps 0 (or less): no pace (every slot is now), until Lower begins one. A pace is never
    // slower than kSlowestQps.
    Pacer(double qps, std::chrono::milliseconds second)
        : qps_(qps > 0 ? std::max(qps, kSlowestQps) : 0), second_(second) {}

    struct Slot {
        Clock::time_point at;  // when the request may go
        int generation;        // the pace it was given under
        double qps;            // that pace
    };

    // The next slot, for a request ready at now. A request on a new connection reaches the
    // service a handshake after its slot, and a handshake's length varies (the first of a
    // process loads the authorities): the slot after it comes that much later, so that it
    // cannot arrive together with the requests after it.
    Slot Take(Clock::time_point now, bool newConnection = false);

    // Called when a request is about to go at now, after waiting for its slot: the time it may
    // really go. A thread that woke late from its wait must not make the next request follow
    // too closely: requests go at least an interval apart, counted from when they really went.
    Clock::time_point Go(Clock::time_point now);

    // After error 18 to a request sent under that generation: a quarter slower for the rest
    // of the run, down to kSlowestQps. Without a pace, one begins at three quarters of the last
    // second's rate. Answers to requests sent under one pace lower it once. Returns the pace now in
    // force.
    double Lower(int generation, Clock::time_point now);

    // The time between two slots: a little over 1/qps, because requests arrive with some
    // jitter and a service counting over a sliding second must never see one too many.
    Clock::duration Interval() const;

    // The allowance for a handshake: a tenth of a second (handshakes on a loaded machine take
    // that long).
    Clock::duration HandshakeAllowance() const;

private:
    void Forget(Clock::time_point now);

    std::mutex mutex_;
    double qps_;
    std::chrono::milliseconds second_;
    Clock::time_point next_{};
    Clock::time_point lastGone_{};
    int generation_ = 0;
    std::deque<Clock::time_point> sent_;  // slots of the last second
};

}  // namespace pv
