#pragma once
// The service on HTTPS: routes, limits, the Date header and one log line per request.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "standin/Service.h"

namespace standin {

// Receives each log line, without its line break.
using LogSink = std::function<void(const std::string& line)>;

class HttpsServer {
public:
    // Request bodies above this are refused with status 413, without reading them.
    static constexpr std::size_t kMaxBody = 10 * 1024 * 1024;

    // Throws std::runtime_error naming the file when the certificate chain or key cannot
    // be loaded or do not belong together.
    HttpsServer(Service& service, const std::string& certFile, const std::string& keyFile,
                LogSink log);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Binds to host:port (port 0: a free port) and returns the port. Throws
    // std::runtime_error when the address cannot be bound.
    int Bind(const std::string& host, int port);
    // Serves until Stop(); requests under way are finished before it returns.
    void Run();
    // Thread-safe; may come before Run().
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace standin
