#pragma once
// The client-credentials request to the token endpoint, and the reading of its answer.

#include <string>
#include <string_view>

#include "platform/ServiceCall.h"

namespace token {

struct TokenRequestBody {
    std::string sent;   // the body as posted
    std::string shown;  // the same with one asterisk per character of the secret
};

// The keys are form-encoded, so that "&", "=", "+" and non-ASCII characters arrive as typed
// instead of splitting the body. Both keys are taken as given (the caller trims them).
TokenRequestBody MakeTokenRequestBody(std::string_view apiKey, std::string_view secretKey);

std::string TokenUrl(const pv::ServiceSettings& settings);

// Posts a token request body to url; the request carries no Content-Type.
pv::CallResult PostTokenRequest(const std::string& url, std::string_view body,
                                const pv::ServiceSettings& settings, const pv::CallLimits& limits,
                                https::Cancellation* cancel);

// The request with these keys to the configured token endpoint.
pv::CallResult RequestToken(const pv::ServiceSettings& settings, std::string_view apiKey,
                            std::string_view secretKey, const pv::CallLimits& limits,
                            https::Cancellation* cancel);

struct TokenAnswer {
    std::string accessToken;  // empty when absent, null or empty
    std::string expiresIn;    // as text; empty when absent
};

// Parses the answer text as JSON; throws the reader's error for text that is not JSON.
TokenAnswer ReadTokenAnswer(std::string_view text);

}  // namespace token
