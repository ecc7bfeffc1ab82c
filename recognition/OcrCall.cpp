/*
 * Builds the address of a recognition endpoint and posts a form body to it, on top of the
 * settings' usual options. Recognize then checks the encoding, so that a non-empty Answered text
 * is valid UTF-8 for whoever reads it next.
 */
#include "recognition/OcrCall.h"

#include "platform/Text.h"

namespace pv {

std::string RecognitionUrl(const ServiceSettings& settings, TRequestType member,
                           std::string_view token) {
    return "https://" + settings.ocrHost + "/rest/2.0/ocr/v1/" +
           std::string(RequestTypeToString(member)) + "?access_token=" + std::string(token);
}

CallResult Recognize(const ServiceSettings& settings, TRequestType member, std::string_view token,
                     std::string_view body, const CallLimits& limits, https::Cancellation* cancel) {
    https::Options options = OptionsFor(settings);
    options.contentType = "application/x-www-form-urlencoded";
    CallResult result =
        Call(RecognitionUrl(settings, member, token), body, options, limits, cancel);
    // Other outcomes pass through with their text as it came.
    if (result.outcome == CallResult::Outcome::Answered && !IsValidUtf8(result.answer)) {
        result.answer.clear();
    }
    return result;
}

}  // namespace pv
