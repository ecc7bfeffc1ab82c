#include "batch/BatchRetry.h"

namespace pv {

namespace {

// Five back-offs wait 15.5 s in all: an account still over its rate by then is not in a burst.
constexpr int kMaxBackoffs = 5;
constexpr int kMaxResends = 2;

std::chrono::steady_clock::duration Seconds(std::chrono::milliseconds second, double count) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, std::milli>(static_cast<double>(second.count()) * count));
}

}  // namespace

BatchDecision DecideAfterReply(const BatchReply& reply, const BatchRetries& used,
                               std::chrono::milliseconds second) {
    BatchDecision next;
    next.retries = used;
    switch (reply.kind) {
        case BatchReply::Kind::NoAnswer:
            // A status below 500 is the request's own fault: sending it again cannot help.
            if ((reply.status == 0 || reply.status >= 500) && used.resends < kMaxResends) {
                next.action = BatchAction::Resend;
                next.wait = Seconds(second, 1);
                ++next.retries.resends;
            }
            return next;
        case BatchReply::Kind::Unreadable:
            return next;
        case BatchReply::Kind::Answer:
            break;
    }
    switch (reply.errorCode) {
        case 0:
            next.action = BatchAction::Done;
            break;
        case 18:
            if (used.backoffs < kMaxBackoffs) {
                next.action = BatchAction::BackOff;
                next.wait = Seconds(second, 0.5 * (1 << used.backoffs));
                ++next.retries.backoffs;
            }
            break;
        case 17:
        case 19:
            next.action = BatchAction::StopTaking;
            break;
        case 110:
        case 111:
            // A second refusal of a new token is no expiry: the keys or the account are wrong.
            if (!used.tokenRenewed) {
                next.action = BatchAction::RenewToken;
                next.retries.tokenRenewed = true;
            }
            break;
        default:
            break;
    }
    return next;
}

}  // namespace pv
