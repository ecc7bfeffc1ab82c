#pragma once
// What a call to the service gives back to the window, without a window: the answer, the
// failure text to show, or the user's cancel.

#include <string>

#include "platform/HttpsClient.h"
#include "platform/Settings.h"

namespace pv {

// Time limits of one call in milliseconds; 0: none.
struct CallLimits {
    long connectMs = 15000;
    long readMs = 60000;  // no byte in either direction for that long
    long totalMs = 300000;
};

struct CallResult {
    enum class Outcome { Answered, Failed, Cancelled };
    Outcome outcome = Outcome::Failed;
    std::string answer;       // Answered: the answer's body as received
    std::string date;         // Answered: the answer's Date header, empty when absent
    std::string failure;      // Failed: the text to show (status line or the client's text)
    std::string failureBody;  // Failed by a status outside 2xx: the body that came with it
    https::Failure failureKind = https::Failure::Other;  // Failed: which common failure
};

// The client's options that the settings decide: extra authorities and the proxy.
https::Options OptionsFor(const ServiceSettings& settings);

// One POST through the HTTPS client, with the failure and the cancel turned into outcomes.
CallResult Call(const std::string& url, std::string_view body, https::Options options,
                const CallLimits& limits, https::Cancellation* cancel);

}  // namespace pv
