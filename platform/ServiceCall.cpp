/*
 * Runs a single POST and folds its ending into a CallResult, so that callers test an outcome and
 * need no handlers for the client's exceptions. Settings supply the authorities and proxy through
 * the options, while the time limits arrive separately and are merged in just before the request.
 */
#include "platform/ServiceCall.h"

#include <exception>
#include <utility>

namespace pv {

https::Options OptionsFor(const ServiceSettings& settings) {
    https::Options options;
    options.caFile = settings.caFile;
    options.proxy = settings.proxy;
    return options;
}

CallResult Call(const std::string& url, std::string_view body, https::Options options,
                const CallLimits& limits, https::Cancellation* cancel) {
    // Overwrites whatever timeouts the options carried; they came by value, so the caller's object
    // keeps its own.
    options.connectTimeoutMs = limits.connectMs;
    options.readTimeoutMs = limits.readMs;
    options.totalTimeoutMs = limits.totalMs;
    CallResult result;
    try {
        https::Response response = https::Post(url, body, options, cancel);
        result.outcome = CallResult::Outcome::Answered;
        result.date = response.Header("Date");
        result.answer = std::move(response.body);
    } catch (const https::Cancelled&) {
        result.outcome = CallResult::Outcome::Cancelled;
    } catch (const https::Error& e) {
        result.outcome = CallResult::Outcome::Failed;
        result.failure = e.what();
        result.failureKind = e.Kind();
        result.failureBody = e.Body();
    } catch (const std::exception& e) {
        // Without an https::Error to ask, failureKind stays Other and failureBody empty.
        result.outcome = CallResult::Outcome::Failed;
        result.failure = e.what();
    }
    return result;
}

}  // namespace pv
