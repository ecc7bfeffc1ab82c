#pragma once
// Downloads a picture given by URL: http, or https checked against the system's
// authorities, on Boost.Beast.

#include <memory>
#include <string>

#include "standin/api/Recognition.h"

namespace standin {

class HttpFetcher : public PictureFetcher {
public:
    // caFile: the authorities for https in a PEM file instead of the system's (for tests).
    // Throws when the file cannot be read.
    explicit HttpFetcher(const std::string& caFile = {});
    ~HttpFetcher() override;
    HttpFetcher(const HttpFetcher&) = delete;
    HttpFetcher& operator=(const HttpFetcher&) = delete;

    // One deadline for everything: name lookup, connection, handshake, request and the
    // whole answer. Redirects are not followed (a 3xx is UrlResponse). Thread-safe.
    std::variant<std::string, ErrorCode> Fetch(const Url& url, std::chrono::milliseconds timeout,
                                               std::size_t maxBytes) override;

private:
    struct Tls;
    std::unique_ptr<Tls> tls_;
};

}  // namespace standin
