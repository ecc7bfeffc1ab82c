#pragma once
// The service on HTTPS: connections served asynchronously on one I/O thread, recognitions
// on a pool of workers behind a bounded queue, the limits that keep hostile clients from
// starving the others, the Date header and one log line per request.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "standin/service/Service.h"

namespace standin {

// Receives each log line, without its line break.
using LogSink = std::function<void(const std::string& line)>;

struct ServerOptions {
    int workers = 0;  // recognition workers; 0: one per core
    std::size_t queueCapacity = 64;
    // Bytes of request bodies still being received, all connections together. A request
    // whose body would go past them is refused (error 18 on the recognition endpoints) and
    // its connection closed: a thousand clients that each leave a body unfinished must not
    // hold a thousand bodies.
    std::size_t bodyMemory = 256 * 1024 * 1024;
};

class HttpsServer {
public:
    // Request bodies above this are refused with status 413, without reading them.
    static constexpr std::size_t kMaxBody = 10 * 1024 * 1024;
    static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
    static constexpr std::size_t kMaxHeaderFields = 100;
    static constexpr std::size_t kMaxConnections = 1000;
    static constexpr int kBacklog = 511;
    // From accepting to the whole request header, the TLS handshake included.
    static constexpr std::chrono::seconds kHeaderTime{10};
    static constexpr std::chrono::seconds kBodyTime{60};
    // A kept-alive connection without a next request.
    static constexpr std::chrono::seconds kIdleTime{5};
    // An answer to a client that does not read it.
    static constexpr std::chrono::seconds kWriteTime{60};
    // The same, once stopping: a slow reader must not hold up the exit.
    static constexpr std::chrono::seconds kStopWriteTime{2};

    // Throws std::runtime_error naming the file when the certificate chain or key cannot
    // be loaded or do not belong together.
    HttpsServer(Service& service, const std::string& certFile, const std::string& keyFile,
                LogSink log, ServerOptions options = {});
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Binds to host:port (port 0: a free port) and returns the port. Throws
    // std::runtime_error when the address cannot be bound.
    int Bind(const std::string& host, int port);
    // Serves on the calling thread until Stop(); every recognition accepted by then is
    // finished and answered before it returns.
    void Run();
    // Thread-safe; may come before Run(). Stops accepting and closes every connection
    // that is not waiting for a recognition.
    void Stop();
    int Workers() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace standin
