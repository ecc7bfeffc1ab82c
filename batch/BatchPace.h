#pragma once
// The pace of a batch run: requests evenly spread at qps a second, lowered after error 18.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace pv {

// The slowest pace: one request a day. A slower one (a qps in config.cfg) is taken as this:
// its interval would overflow the clock's count and turn into no pace at all.
inline constexpr double kSlowestQps = 1.0 / 86400;

// The pace of one of `shards` processes that split a run (--shard K/N) with no word between
// them: the account's limit is one limit, so each keeps to its share, accountQps / shards
// (10 over 4 shards is 2.5 a second), never slower than kSlowestQps. No pace (0) stays none;
// shards below 1 count as one.
double ShareOfPace(double accountQps, int shards);

// Shard K of N (--shard K/N); a whole run is shard 0 of 1.
struct Shard {
    int index = 0;
    int count = 1;
};

// The account's slots, one `interval` apart on a grid anchored at the Unix epoch, so that
// processes with synced clocks (on other machines too) agree on it with no word between them;
// shard K of N owns the slots i with i mod N == K. The shards' requests then interleave as one
// process's would, one interval apart, whenever each shard was started. The system clock is
// read once, to place the grid; from then on it lies on the steady clock, so a clock that is
// set while the run goes does not move it.
class SlotGrid {
public:
    using Clock = std::chrono::steady_clock;

    SlotGrid(Clock::duration interval, Shard shard, Clock::time_point now,
             std::chrono::system_clock::time_point wallNow);

    // The shard's own slot j, counted from the first one at or before the grid was placed.
    Clock::time_point At(std::int64_t j) const;
    // The first of the shard's own slots at or after t (t not before the grid was placed).
    std::int64_t FirstAtOrAfter(Clock::time_point t) const;

private:
    Clock::duration stride_;     // between two slots of the shard
    Clock::time_point first_{};  // the shard's slot 0
};

// Slots are handed out in order, one interval apart, so that no two requests come closer
// than the interval, even after an idle spell (no burst at the start of a second). A shard of
// a paced run takes its slots on the account's SlotGrid instead, so that the shards together
// never send more than the account's rate in any second.
class Pacer {
public:
    using Clock = std::chrono::steady_clock;

    // accountQps 0 (or less): no pace (every slot is now), until Lower begins one. A pace is
    // never slower than kSlowestQps. A shard keeps to its share of the account's rate.
    Pacer(double accountQps, std::chrono::milliseconds second, Shard shard = {},
          Clock::time_point now = Clock::now(),
          std::chrono::system_clock::time_point wallNow = std::chrono::system_clock::now());

    struct Slot {
        Clock::time_point at;        // when the request may go
        int generation;              // the pace it was given under
        double qps;                  // that pace
        bool newConnection = false;  // the request opens a connection
    };

    // The next slot, for a request ready at now; never one already past, so that requests
    // that find their slots gone go one interval apart and not at once. In a whole run, a
    // request on a new connection reaches the service a handshake after its slot, and a
    // handshake's length varies (the first of a process loads the authorities): the slot
    // after it comes that much later, so that it cannot arrive together with the requests
    // after it. A shard's request connects ahead of its slot instead (OnGrid) and asks Go
    // once connected, so no slot of the grid is left free for a handshake.
    Slot Take(Clock::time_point now, bool newConnection = false);

    // Called when a request is about to go at now, after waiting for its slot (a shard's: once
    // its connection is up): nothing when it may go now, else the slot to wait for and then
    // ask about again. A thread that woke late from its wait must not make the next request
    // follow too closely. A whole run counts the interval from when the requests really went,
    // and puts the late one's successor back. A shard cannot move the other shards' slots: a
    // request later than Lateness() after its slot (a slow wake, a long handshake) gives it up
    // and takes the shard's next free one.
    std::optional<Slot> Go(const Slot& slot, Clock::time_point now);

    // A shard of a paced run, on the account's grid: its requests should open their
    // connection a HandshakeAllowance() ahead of their slot and then wait, connected, for it.
    bool OnGrid() const { return grid_.has_value(); }

    // After error 18 to a request sent under that generation: a quarter slower for the rest
    // of the run, down to kSlowestQps (a shard keeps three of each four of its slots, and so
    // on, so that it stays on the grid). Without a pace, one begins at three quarters of the
    // last second's rate. Answers to requests sent under one pace lower it once. Returns the
    // pace now in force.
    double Lower(int generation, Clock::time_point now);

    // The time between two slots: a little over 1/qps, because requests arrive with some
    // jitter and a service counting over a sliding second must never see one too many.
    Clock::duration Interval() const;

    // How late after its grid slot a shard's request may still go: half the room that the
    // interval's margin leaves in a second, the other half for its way to the service.
    Clock::duration Lateness() const;

    // The allowance for a handshake: a tenth of a second (handshakes on a loaded machine take
    // that long).
    Clock::duration HandshakeAllowance() const;

private:
    void Forget(Clock::time_point now);
    Slot TakeLocked(Clock::time_point now, bool newConnection);
    // The first of the shard's slots at or after j that a lowered pace keeps.
    std::int64_t Kept(std::int64_t j) const;

    std::mutex mutex_;
    double qps_;
    std::chrono::milliseconds second_;
    Clock::time_point next_{};
    Clock::time_point lastGone_{};
    int generation_ = 0;
    std::deque<Clock::time_point> sent_;  // slots of the last second
    // A shard of a paced run: its grid, the next of its slots not yet handed out, and the
    // share of its slots that its pace keeps (1 until error 18 lowers it).
    std::optional<SlotGrid> grid_;
    std::int64_t nextOnGrid_ = 0;
    double kept_ = 1;
    double share_ = 0;
};

}  // namespace pv
