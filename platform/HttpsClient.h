#pragma once
// One HTTPS exchange over libcurl with OpenSSL: TLS 1.2 at least, peer and host-name
// verification, HTTP/1.1, no redirects followed. Every handle is released on every path.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace https {

// The common ways an exchange fails, for a message that says what to check.
enum class Failure : std::uint8_t {
    Other,
    Timeout,             // a time limit was reached
    NoConnection,        // nothing accepted the connection
    NameNotResolved,     // the server's (or proxy's) name did not resolve
    CertificateRefused,  // the server's certificate did not pass verification
    ProxyRefused,        // the proxy refused the tunnel or asked for a password
};

// A failed exchange. what() is the status line as received for a status outside 2xx,
// or libcurl's error text with its detail for a failed connection.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& what, Failure kind = Failure::Other, std::string body = {})
        : std::runtime_error(what), kind_(kind), body_(std::move(body)) {}
    Failure Kind() const { return kind_; }
    // A status outside 2xx: the body that came with it, which may say why (an OAuth error).
    const std::string& Body() const { return body_; }

private:
    Failure kind_;
    std::string body_;
};

// The transfer was ended by Cancellation::Cancel(), or Options::beforeSending held the request
// back; not a failure to report.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("The transfer was cancelled") {}
};

// Ends a transfer under way from another thread: the transfer stops at once, its connection
// is closed and Post throws Cancelled. One object serves one transfer at a time.
class Cancellation {
public:
    void Cancel();
    bool IsCancelled() const { return cancelled_.load(); }

private:
    friend class Watch;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    void* multi_ = nullptr;  // the transfer's multi handle while one runs, to wake it
};

// Keeps connections and TLS sessions open between the exchanges that use it, so that a
// series of requests to one host pays for one handshake (a batch run's worker). One exchange
// at a time: each thread that sends needs a pool of its own.
class ConnectionPool {
public:
    ConnectionPool();
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    void* Handle() const;  // libcurl's share handle

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct Options {
    // Empty: no Content-Type header at all.
    std::string contentType;
    // 0: no limit.
    long connectTimeoutMs = 0;
    // The longest wait for incoming data once connected; 0: no limit.
    long readTimeoutMs = 0;
    // The whole exchange, connection included; 0: no limit.
    long totalTimeoutMs = 0;
    // Extra PEM authorities to trust besides the system's; empty: none.
    std::string caFile;
    // http://, socks5:// or socks5h:// URL of a proxy; empty: a direct connection. Proxies
    // named in the environment are never used.
    std::string proxy;
    // A longer answer fails instead of growing without end (a server that never stops).
    std::size_t maxBodyBytes = 64 * 1024 * 1024;
    // Null: a connection of the exchange's own, closed at its end.
    ConnectionPool* pool = nullptr;
    // Asked on the exchange's thread once the connection is up (opened, TLS included, or
    // kept open), just before the request goes: it may wait there, so that a handshake
    // happens ahead of the moment the request is due. False: the request is not sent and
    // Post throws Cancelled. The read time-out counts from its return. Empty: sent at once.
    std::function<bool()> beforeSending;
};

struct Response {
    long status = 0;
    std::string statusLine;  // e.g. "HTTP/1.1 200 OK"
    std::string body;        // the bytes as received
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of that name (case-insensitive), or empty text.
    std::string Header(std::string_view name) const;
};

// POSTs body to url. Throws Error on any failure or on a status outside 2xx, and Cancelled
// when cancel (optional) was cancelled before or during the transfer or beforeSending said no.
Response Post(const std::string& url, std::string_view body, const Options& options,
              Cancellation* cancel = nullptr);

}  // namespace https
