#pragma once
// The progress of a run on stderr: one line redrawn in place on a terminal (done/total, rate,
// time left, failures, a note while waiting on the pace); failures and the end's reason on
// lines of their own, terminal or not.

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

#include "batch/BatchRun.h"

namespace pv::cli {

class Progress {
public:
    using Clock = std::chrono::steady_clock;

    Progress(std::ostream& out, bool terminal, std::size_t total);

    // Called with every event of the run, one at a time.
    void Show(const BatchEvent& event);
    // A line of its own (a failure), kept above the progress line; its control characters
    // escaped (Printable).
    void Note(const std::string& line);
    // The last progress line, and why the run ended when it ended early.
    void End(const BatchSummary& summary);

    // The progress line's text at that time.
    std::string Line(Clock::time_point now) const;

private:
    void Draw(Clock::time_point now);

    std::ostream& out_;
    bool terminal_;
    std::size_t total_;
    std::size_t finished_ = 0;  // done, failed or skipped
    std::size_t sent_ = 0;      // done or failed: the ones that count for the rate
    std::size_t failed_ = 0;
    bool pacing_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point drawn_{};
    bool lineShown_ = false;
};

}  // namespace pv::cli
