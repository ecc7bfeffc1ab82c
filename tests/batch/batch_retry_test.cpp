// The retry rules of a batch run as a table: the replies an item gets in turn, and the step
// the run takes after each.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "batch/BatchRetry.h"

namespace {

using namespace std::chrono_literals;
using Action = pv::BatchAction;

pv::BatchReply Code(long code) {
    return {pv::BatchReply::Kind::Answer, 0, code};
}

// 0: a failed connection.
pv::BatchReply Status(int status) {
    return {pv::BatchReply::Kind::NoAnswer, status, 0};
}

const pv::BatchReply kUnreadable{pv::BatchReply::Kind::Unreadable, 0, 0};

TEST(BatchRetryTest, EachReplyInTurnAndTheStepAfterIt) {
    struct Step {
        pv::BatchReply reply;
        Action action;
        std::chrono::milliseconds wait;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"answered", {{Code(0), Action::Done, 0ms}}},
        {"qps limit, then answered",
         {{Code(18), Action::BackOff, 500ms},
          {Code(18), Action::BackOff, 1000ms},
          {Code(0), Action::Done, 0ms}}},
        {"qps limit six times",
         {{Code(18), Action::BackOff, 500ms},
          {Code(18), Action::BackOff, 1000ms},
          {Code(18), Action::BackOff, 2000ms},
          {Code(18), Action::BackOff, 4000ms},
          {Code(18), Action::BackOff, 8000ms},
          {Code(18), Action::Fail, 0ms}}},
        {"daily limit", {{Code(17), Action::StopTaking, 0ms}}},
        {"total limit", {{Code(19), Action::StopTaking, 0ms}}},
        {"limit after a back-off",
         {{Code(18), Action::BackOff, 500ms}, {Code(17), Action::StopTaking, 0ms}}},
        {"token invalid, renewed",
         {{Code(110), Action::RenewToken, 0ms}, {Code(0), Action::Done, 0ms}}},
        {"token expired twice",
         {{Code(111), Action::RenewToken, 0ms}, {Code(111), Action::Fail, 0ms}}},
        {"token invalid, then the new one expired",
         {{Code(110), Action::RenewToken, 0ms}, {Code(111), Action::Fail, 0ms}}},
        {"failed connection twice, then answered",
         {{Status(0), Action::Resend, 1000ms},
          {Status(0), Action::Resend, 1000ms},
          {Code(0), Action::Done, 0ms}}},
        {"5xx three times",
         {{Status(503), Action::Resend, 1000ms},
          {Status(500), Action::Resend, 1000ms},
          {Status(502), Action::Fail, 0ms}}},
        {"a failed connection and a 5xx share the two",
         {{Status(0), Action::Resend, 1000ms},
          {Status(504), Action::Resend, 1000ms},
          {Status(0), Action::Fail, 0ms}}},
        {"4xx status", {{Status(404), Action::Fail, 0ms}}},
        {"3xx status, not followed", {{Status(302), Action::Fail, 0ms}}},
        {"image format error", {{Code(216201), Action::Fail, 0ms}}},
        {"no permission", {{Code(6), Action::Fail, 0ms}}},
        {"an error_code that is no number", {{Code(-1), Action::Fail, 0ms}}},
        {"empty or not JSON", {{kUnreadable, Action::Fail, 0ms}}},
        {"each rule counts its own",
         {{Code(18), Action::BackOff, 500ms},
          {Code(110), Action::RenewToken, 0ms},
          {Status(503), Action::Resend, 1000ms},
          {Code(18), Action::BackOff, 1000ms},
          {Status(0), Action::Resend, 1000ms},
          {Code(0), Action::Done, 0ms}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pv::BatchRetries used;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const pv::BatchDecision next = pv::DecideAfterReply(step.reply, used, 1000ms);
            EXPECT_EQ(next.action, step.action) << "reply " << i;
            EXPECT_EQ(next.wait, step.wait) << "reply " << i;
            used = next.retries;
        }
    }

    // The waits are counted in the run's second, which tests shorten.
    EXPECT_EQ(pv::DecideAfterReply(Code(18), {}, 100ms).wait, 50ms);
    EXPECT_EQ(pv::DecideAfterReply(Status(0), {}, 100ms).wait, 100ms);
}

}  // namespace
