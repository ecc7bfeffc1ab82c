#pragma once
// Real HTTPS servers on loopback for tests, with certificates generated in-process:
// a test authority, a server certificate for 127.0.0.1 and localhost signed by it, one
// for another host name, and a self-signed one. A server answers with canned answers
// and records every request it received.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pvtest {

// The PEM of the test authority (generated once per process).
const std::string& TestCaPem();
// Writes the authority's PEM as dir/name and returns the file's path.
std::filesystem::path WriteTestCa(const std::filesystem::path& dir,
                                  std::string_view name = "test-ca.pem");

enum class ServerCert {
    Trusted,     // signed by the test authority, for 127.0.0.1 and localhost
    OtherHost,   // signed by the test authority, for other-host.test only
    SelfSigned,  // for 127.0.0.1 and localhost, signed by itself
};

struct CannedAnswer {
    enum class Delivery {
        Whole,     // the answer as given
        Silent,    // read the request, then never send a byte until the server stops
        CutShort,  // announce the whole body, send half of it, close the connection
        Trickle,   // the body in four pieces, trickleGap apart
    };

    int status = 200;  // the reason phrase is the standard one for the status
    std::string contentType = "application/json";  // empty: no Content-Type header
    std::string body = "{}";
    std::vector<std::pair<std::string, std::string>> headers;  // extra, e.g. Date, Location
    Delivery delivery = Delivery::Whole;
    std::chrono::milliseconds trickleGap{0};
};

// A JSON answer with that status, body and extra headers, delivered whole.
CannedAnswer Answer(int status, std::string body,
                    std::vector<std::pair<std::string, std::string>> headers = {});

struct ReceivedRequest {
    std::string method;
    std::string target;  // path and query exactly as sent
    std::string path;    // decoded
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;                          // bytes as received
    std::chrono::steady_clock::time_point at;  // when it had arrived whole
    int remotePort = 0;                        // the client's end of the connection

    bool HasHeader(std::string_view name) const;
    std::string Header(std::string_view name) const;  // first of that name, or empty
    std::string Query() const;                        // the target after '?', raw
};

class HttpsServer {
public:
    struct Config {
        ServerCert cert = ServerCert::Trusted;
        // Offer TLS 1.1 and nothing else (security level 0, so OpenSSL really does).
        bool tls11Only = false;
    };

    HttpsServer();
    explicit HttpsServer(Config config);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // The answer to every path without one of its own.
    void SetAnswer(CannedAnswer answer);
    // The answer to one (decoded) path, e.g. "/oauth/2.0/token".
    void SetAnswer(const std::string& path, CannedAnswer answer);
    // Answers chosen per request (a sequence, an answer by body); called on the server's
    // threads, several at once, outside the server's lock. Takes precedence over SetAnswer.
    using Responder = std::function<CannedAnswer(const ReceivedRequest&)>;
    void SetResponder(Responder responder);

    int Port() const;
    std::string HostPort() const;                    // "127.0.0.1:<port>"
    std::string Url(std::string_view target) const;  // "https://127.0.0.1:<port>" + target

    std::vector<ReceivedRequest> Requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Listens on loopback and never accepts: connections complete in the kernel, but no byte
// ever comes back, so a TLS handshake waits forever.
class MuteTcpServer {
public:
    MuteTcpServer();
    ~MuteTcpServer();
    MuteTcpServer(const MuteTcpServer&) = delete;
    MuteTcpServer& operator=(const MuteTcpServer&) = delete;

    int Port() const { return port_; }
    std::string HostPort() const;

private:
    int fd_ = -1;
    int port_ = 0;
};

// A TLS server on loopback (test authority's certificate) that reads each request whole and
// then stalls: Hold sends nothing until the client closes the connection; Drip sends a 200
// status line and headers announcing a long body, then one body byte every gap. It notes the
// requests it read and whether a client closed its connection.
class StallingServer {
public:
    enum class Mode { Hold, Drip };
    explicit StallingServer(Mode mode,
                            std::chrono::milliseconds gap = std::chrono::milliseconds{0});
    ~StallingServer();
    StallingServer(const StallingServer&) = delete;
    StallingServer& operator=(const StallingServer&) = delete;

    std::string HostPort() const;
    int RequestsRead() const;
    // Waits up to `within` for a request to have been read whole.
    bool WaitForRequest(std::chrono::milliseconds within) const;
    // Waits up to `within` for a client to close its connection.
    bool WaitForClientClose(std::chrono::milliseconds within) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// An HTTP proxy on loopback that only tunnels: CONNECT host:port, then bytes both ways. It
// notes the target of every CONNECT. With refuseWith (e.g. 407), it answers every CONNECT
// with that status instead.
class ConnectProxy {
public:
    explicit ConnectProxy(int refuseWith = 0);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::string Url() const;  // "http://127.0.0.1:<port>"
    std::vector<std::string> Targets() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A loopback port with nothing listening on it (connections are refused).
int ClosedPort();

}  // namespace pvtest
