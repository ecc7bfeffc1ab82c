#pragma once
// The call to one recognition endpoint of the OCR service.

#include <string>
#include <string_view>

#include "platform/ServiceCall.h"
#include "recognition/RequestType.h"

namespace pv {

// The endpoint of a kind, with the token in the query as it is: the service issues
// URL-safe tokens.
std::string RecognitionUrl(const ServiceSettings& settings, TRequestType member,
                           std::string_view token);

// Posts the form-encoded body. An answer that is not valid UTF-8 is no answer: it comes
// back Answered with an empty text, which the run reports as a failed recognition.
CallResult Recognize(const ServiceSettings& settings, TRequestType member, std::string_view token,
                     std::string_view body, const CallLimits& limits, https::Cancellation* cancel);

}  // namespace pv
