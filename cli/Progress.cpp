/*
 * Keeps a run's counts and writes them to a stream as a status line, with separate lines for notes
 * and for an early end. Show takes an event, updates the counters and, on a terminal, redraws
 * through Draw, which gets its text from Line. Note wipes a drawn line before writing its own, and
 * the next redraw puts the status back below it. Nothing here locks, so calls must not overlap.
 */
#include "cli/Progress.h"

#include <cmath>
#include <cstdio>

#include "cli/Printable.h"
#include "cli/Reasons.h"

namespace pv::cli {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(100);
// Back to the line's start, then erase to its end: a shorter line leaves no remains of a longer
// one.
constexpr const char* kClearLine = "\r\x1b[K";

// Rounds before splitting, so 59.6 seconds show as 1:00 and not 0:60; 3725 seconds show as
// 1:02:05.
std::string Duration(double seconds) {
    const long s = std::lround(seconds);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

}  // namespace

Progress::Progress(std::ostream& out, bool terminal, std::size_t total)
    : out_(out), terminal_(terminal), total_(total) {}

std::string Progress::Line(Clock::time_point now) const {
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    std::string line = std::to_string(finished_) + "/" + std::to_string(total_);
    // With nothing sent the rate would be zero, and the time left is divided by it. For example,
    // 20 sent in 10 seconds make 2.0/s, and 30 unfinished items then show 0:15 left.
    if (sent_ > 0 && elapsed > 0) {
        const double rate = static_cast<double>(sent_) / elapsed;
        char text[32];
        std::snprintf(text, sizeof text, "%.1f/s", rate);
        line += std::string("  ") + text;
        line += "  " + Duration(static_cast<double>(total_ - finished_) / rate) + " left";
    }
    if (failed_ > 0) {
        line += "  " + std::to_string(failed_) + " failed";
    }
    if (pacing_) {
        line += "  (waiting on the pace)";
    }
    return line;
}

void Progress::Show(const BatchEvent& event) {
    using Type = BatchEvent::Type;
    switch (event.type) {
        case Type::Done:
            ++finished_;
            ++sent_;
            pacing_ = false;
            break;
        case Type::Failed:
            ++finished_;
            ++sent_;
            ++failed_;
            break;
        case Type::Skipped:
            ++finished_;
            break;
        case Type::Waiting:
            pacing_ = event.reason == BatchEvent::WaitReason::Pace ||
                      event.reason == BatchEvent::WaitReason::Backoff;
            break;
        case Type::Started:
            pacing_ = false;
            break;
        default:
            break;
    }
    const Clock::time_point now = Clock::now();
    // The last item is drawn even inside the redraw interval, so the line does not stop short of
    // the total.
    if (terminal_ && (now - drawn_ >= kRedraw || finished_ == total_)) {
        Draw(now);
    }
}

void Progress::Draw(Clock::time_point now) {
    drawn_ = now;
    out_ << kClearLine << Line(now) << std::flush;
    lineShown_ = true;
}

void Progress::Note(const std::string& line) {
    if (lineShown_) {
        out_ << kClearLine;
        lineShown_ = false;
    }
    out_ << Printable(line) << '\n' << std::flush;
}

void Progress::End(const BatchSummary& summary) {
    if (terminal_) {
        pacing_ = false;
        Draw(Clock::now());
        out_ << '\n';
        lineShown_ = false;
    }
    std::string why;
    switch (summary.stop) {
        case BatchStop::Completed:
            break;
        case BatchStop::Cancelled:
            why = "interrupted";
            break;
        case BatchStop::ServiceLimit:
        case BatchStop::NoToken:
        case BatchStop::OutputFolder:
            why = Words(summary.stopProblem);
            break;
        case BatchStop::Unreachable:
            why = "the service cannot be reached (" + Words(summary.stopProblem) + ")";
            break;
    }
    // A completed run with nothing left over prints no such line; items left over are reported
    // even when there is no reason to give.
    if (!why.empty() || summary.notDone > 0) {
        out_ << "stopped" << (why.empty() ? "" : ": " + Printable(why)) << "; " << summary.done
             << " done, " << summary.notDone << " not done (run again to go on)\n";
    }
    out_ << std::flush;
}

}  // namespace pv::cli
