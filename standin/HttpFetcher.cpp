/*
 * Downloads the body of a URL into memory and returns either its bytes or an error code. Each call
 * makes its own client, and the two callbacks given to Get report through local flags why they
 * stopped the transfer. Those flags are read after Get returns, to choose the error.
 */
#include "standin/HttpFetcher.h"

#include <httplib.h>

#include <memory>

namespace standin {

std::variant<std::string, ErrorCode> HttpFetcher::Fetch(const Url& url,
                                                        std::chrono::milliseconds timeout,
                                                        std::size_t maxBytes) {
    std::unique_ptr<httplib::ClientImpl> client;
    if (url.https) {
        auto tls = std::make_unique<httplib::SSLClient>(url.host, url.port);
        tls->enable_server_certificate_verification(true);
        client = std::move(tls);
    } else {
        client = std::make_unique<httplib::ClientImpl>(url.host, url.port);
    }
    client->set_connection_timeout(timeout);
    client->set_read_timeout(timeout);
    client->set_write_timeout(timeout);
    // A redirect is not followed, so its 3xx status counts as a bad one below.
    client->set_follow_location(false);
    // The target is already encoded; httplib would turn "+" into "%2B" once more.
    client->set_url_encode(false);

    // The read time-out restarts with every packet; the whole download has one deadline.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string body;
    bool badStatus = false;
    bool tooLarge = false;
    bool late = false;
    const auto result = client->Get(
        url.target, httplib::Headers{},
        [&](const httplib::Response& res) {
            badStatus = res.status < 200 || res.status > 299;
            return !badStatus;
        },
        [&](const char* data, std::size_t size) {
            // Checked before appending, so body never grows beyond maxBytes; a body of exactly
            // that size is accepted.
            if (body.size() + size > maxBytes) {
                tooLarge = true;
                return false;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                late = true;
                return false;
            }
            body.append(data, size);
            return true;
        });
    // A callback that returns false also makes Get fail, so these flags must be tested before the
    // result, or a refused status or size would be reported as a time-out.
    if (badStatus || tooLarge) {
        return ErrorCode::UrlResponse;
    }
    if (late || !result || result.error() != httplib::Error::Success) {
        return ErrorCode::UrlTimeout;
    }
    // The callback checks the deadline only when data arrives; this catches an answer that ended
    // late after its last piece, or had no body.
    if (std::chrono::steady_clock::now() > deadline) {
        return ErrorCode::UrlTimeout;
    }
    return body;
}

}  // namespace standin
