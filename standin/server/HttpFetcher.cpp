#include "standin/server/HttpFetcher.h"

#include <httplib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace standin {
namespace {

// Shuts the client's connection once the deadline has passed, until the download ends:
// httplib's read time-out restarts with every packet, so a server that trickles its
// headers would otherwise hold the worker for ever.
class Watchdog {
public:
    Watchdog(httplib::ClientImpl& client, std::chrono::steady_clock::time_point deadline)
        : thread_([this, &client, deadline] {
              std::unique_lock lock(mutex_);
              if (cond_.wait_until(lock, deadline, [this] { return done_; })) {
                  return;
              }
              // Again and again: a stop() that comes while connecting does nothing.
              do {
                  client.stop();
              } while (
                  !cond_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; }));
          }) {}
    ~Watchdog() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        cond_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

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
    client->set_follow_location(false);
    // The target is already encoded; httplib would turn "+" into "%2B" once more.
    client->set_url_encode(false);

    // The read time-out restarts with every packet; the whole download has one deadline.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string body;
    bool badStatus = false;
    bool tooLarge = false;
    bool late = false;
    std::optional<Watchdog> watchdog(std::in_place, *client, deadline);
    const auto result = client->Get(
        url.target, httplib::Headers{},
        [&](const httplib::Response& res) {
            badStatus = res.status < 200 || res.status > 299;
            return !badStatus;
        },
        [&](const char* data, std::size_t size) {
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
    watchdog.reset();
    if (badStatus || tooLarge) {
        return ErrorCode::UrlResponse;
    }
    if (late || !result || result.error() != httplib::Error::Success) {
        return ErrorCode::UrlTimeout;
    }
    if (std::chrono::steady_clock::now() > deadline) {
        return ErrorCode::UrlTimeout;
    }
    return body;
}

}  // namespace standin
