#pragma once
// The service's request handling, without the network: the token endpoint and the
// recognition endpoints, from the received query and body to the answer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "standin/api/Recognition.h"
#include "standin/service/TokenSigner.h"

namespace standin {

struct ServiceConfig {
    // The one registered application.
    std::string apiKey;
    std::string secretKey;
    std::chrono::seconds tokenLifetime{2592000};
    // The longest wait for a picture given by URL.
    std::chrono::milliseconds urlTimeout{10000};
    std::function<std::chrono::system_clock::time_point()> clock = std::chrono::system_clock::now;
};

struct Reply {
    int status = 200;
    std::string contentType;
    std::string body;
    // For the log line: "error_code=<code>" or "error=<OAuth error>", and at most the
    // first 8 characters of the token used; both empty when there is none.
    std::string logNote;
    std::string tokenHint;
};

inline constexpr const char* kTokenContentType = "application/json";
inline constexpr const char* kOcrContentType = "application/json;charset=utf-8";

class Service {
public:
    Service(ServiceConfig config, Recognizer& recognizer, PictureFetcher& fetcher);

    // /oauth/2.0/token: the parameters come from the query and the body alike.
    Reply Token(std::string_view query, std::string_view body);
    // /rest/2.0/ocr/v1/<name>. Never throws: anything unexpected is error 282000.
    Reply Recognize(std::string_view name, std::string_view query, std::string_view body);

    std::chrono::system_clock::time_point Now() const { return config_.clock(); }

private:
    Reply RecognizeChecked(std::uint64_t logId, const Kind& kind, std::string_view body);

    ServiceConfig config_;
    Recognizer& recognizer_;
    PictureFetcher& fetcher_;
    std::string appId_;
    TokenSigner tokens_;
};

}  // namespace standin
