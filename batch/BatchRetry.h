#pragma once
// What a batch run does after each request of an item: the retry rules by error code, as one
// plain function of what the request gave and what the item already had, so that the rules
// are read in one place and tested without a server.
//
//   error 18 (too many requests a second)    back off 0.5, 1, 2, 4, 8 s, slower pace; then fail
//   error 17, 19 (daily or total limit)      stop taking items; the item is not done
//   error 110, 111 (token invalid, expired)  one new token; then fail
//   a failed connection, an HTTP 5xx status  send again after 1 s, twice; then fail
//   any other error answer or status         fail at once
//   an answer without error_code             done

#include <chrono>
#include <cstdint>

namespace pv {

// What one request of an item gave.
struct BatchReply {
    enum class Kind : std::uint8_t {
        Answer,      // a JSON answer; errorCode says whether it is an error answer
        Unreadable,  // an answer that is empty or not JSON
        NoAnswer,    // a failed connection, or an HTTP status outside 2xx
    };
    Kind kind = Kind::Answer;
    int status = 0;      // NoAnswer: the HTTP status; 0 when the connection failed
    long errorCode = 0;  // Answer: the service's error_code; 0 for none, -1 for one not a number
};

// The retries an item has had so far.
struct BatchRetries {
    int backoffs = 0;           // after error 18
    int resends = 0;            // after a failed connection or a 5xx status
    bool tokenRenewed = false;  // after error 110 or 111
};

enum class BatchAction : std::uint8_t {
    Done,        // the answer is the item's result
    Resend,      // send again after the wait
    BackOff,     // error 18: slow the run's pace, send again after the wait
    RenewToken,  // send again with a new token
    StopTaking,  // the account may send no more for now: no more items; this one is not done
    Fail,        // the item failed; an error answer is kept as its result
};

struct BatchDecision {
    BatchAction action = BatchAction::Fail;
    std::chrono::steady_clock::duration wait{0};  // Resend, BackOff: before the next request
    BatchRetries retries;                         // the retries used, this one included
};

// The step after a reply, given the retries used before it. second is the length of the run's
// second (BatchOptions::second), in which the waits are counted.
BatchDecision DecideAfterReply(const BatchReply& reply, const BatchRetries& used,
                               std::chrono::milliseconds second);

}  // namespace pv
