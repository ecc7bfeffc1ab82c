/*
 * Runs loopback servers inside the test process: an HTTPS server with canned answers, a port that
 * stays mute, a TLS server that stalls after the request, and a CONNECT proxy. Keys and
 * certificates are made once, on first use, and both TLS servers take theirs from that one set.
 * The servers that run threads start them in the Impl constructor and share state with them under
 * one mutex per server. Their destructors set a stop flag, wake blocked threads and join them
 * before the state goes away.
 */
#include "support/HttpsFixture.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace pvtest {
namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct ExtDeleter {
    void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, ExtDeleter>;

// Turns a failed OpenSSL call into an exception. Callers need no clean-up of their own, because
// the unique_ptr owners free whatever was built so far.
void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificates: ") + what);
    }
}

PkeyPtr NewKey() {
    PkeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

// The strings are borrowed, so they must outlive the NewCert call; the callers here pass literals.
struct CertRequest {
    const char* commonName;
    const char* subjectAltName;  // nullptr: none
    bool authority;
};

// issuer == nullptr: self-signed.
X509Ptr NewCert(EVP_PKEY* key, const CertRequest& request, X509* issuer, EVP_PKEY* issuerKey) {
    // Gives each certificate in the process its own serial number. The plain counter needs no
    // lock, since NewCert is called only while the one static Pki is being built.
    static long serial = 1;
    X509Ptr cert(X509_new());
    Check(cert != nullptr, "X509_new");
    X509* x = cert.get();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows the
    // extensions added below.
    Check(X509_set_version(x, 2) == 1, "version");
    Check(ASN1_INTEGER_set(X509_get_serialNumber(x), serial++) == 1, "serial");
    // Starts one day (86400 seconds) in the past, so a small clock difference doesn't make the
    // certificate not yet valid; it ends 365 days from now.
    Check(X509_gmtime_adj(X509_getm_notBefore(x), -86400L) != nullptr, "not before");
    Check(X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365) != nullptr, "not after");
    Check(X509_set_pubkey(x, key) == 1, "public key");
    // This pointer belongs to the certificate, so the entries added through it change the subject
    // in place and it must not be freed.
    X509_NAME* name = X509_get_subject_name(x);
    Check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("Pellavine tests"), -1,
                                     -1, 0) == 1,
          "organisation");
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(request.commonName), -1,
                                     -1, 0) == 1,
          "common name");
    // A self-signed certificate takes its own subject as issuer. The name is copied here, so both
    // entries must already be in it.
    Check(X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1,
          "issuer");

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The extension code looks up issuer and subject through this context; a self-signed
    // certificate stands in both places.
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
    // X509_add_ext stores a copy, so ExtPtr still frees the extension made here. The position -1
    // appends it.
    auto add = [&](int nid, const char* value) {
        ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
        Check(ext != nullptr && X509_add_ext(x, ext.get(), -1) == 1, "extension");
    };
    // "hash" derives the identifier from the subject's public key, which is why X509_set_pubkey
    // has to come earlier.
    add(NID_subject_key_identifier, "hash");
    // Only an authority may sign other certificates. The others are limited to server
    // authentication, as TLS clients expect of a server certificate.
    if (request.authority) {
        add(NID_basic_constraints, "critical,CA:TRUE");
        add(NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add(NID_basic_constraints, "critical,CA:FALSE");
        add(NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add(NID_ext_key_usage, "serverAuth");
    }
    if (request.subjectAltName != nullptr) {
        add(NID_subject_alt_name, request.subjectAltName);
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    // X509_sign returns the signature's size, hence the test for > 0 rather than == 1.
    Check(X509_sign(x, issuer != nullptr ? issuerKey : key, EVP_sha256()) > 0, "signature");
    return cert;
}

struct Identity {
    PkeyPtr key;
    X509Ptr cert;
};

// Holds the authority and the three server identities. The authority is built first because its
// certificate and key sign the issued ones; selfSigned has the same names as trusted but no link
// to the authority, so only trust tells them apart.
struct Pki {
    Identity authority;
    Identity trusted;
    Identity otherHost;
    Identity selfSigned;
    std::string authorityPem;

    Pki() {
        constexpr const char* kLoopback = "DNS:localhost,IP:127.0.0.1";
        authority.key = NewKey();
        authority.cert =
            NewCert(authority.key.get(), {"Pellavine Test CA", nullptr, true}, nullptr, nullptr);
        auto issued = [&](const CertRequest& request) {
            Identity id;
            id.key = NewKey();
            id.cert = NewCert(id.key.get(), request, authority.cert.get(), authority.key.get());
            return id;
        };
        trusted = issued({"localhost", kLoopback, false});
        otherHost = issued({"other-host.test", "DNS:other-host.test", false});
        selfSigned.key = NewKey();
        selfSigned.cert =
            NewCert(selfSigned.key.get(), {"localhost", kLoopback, false}, nullptr, nullptr);

        const BioPtr bio(BIO_new(BIO_s_mem()));
        Check(bio && PEM_write_bio_X509(bio.get(), authority.cert.get()) == 1, "PEM");
        char* data = nullptr;
        // The data pointer refers to the BIO's own buffer and has no terminating zero, so the text
        // is copied by size while the BIO is alive.
        const long size = BIO_get_mem_data(bio.get(), &data);
        authorityPem.assign(data, static_cast<size_t>(size));
    }

    // Trusted leaves the switch and shares the final return, so a value outside the enum gets the
    // trusted identity too. The reference points into the Pki and is valid as long as that is.
    const Identity& For(ServerCert kind) const {
        switch (kind) {
            case ServerCert::OtherHost:
                return otherHost;
            case ServerCert::SelfSigned:
                return selfSigned;
            case ServerCert::Trusted:
                break;
        }
        return trusted;
    }
};

// A function-local static is built on the first call, and other threads wait until it is ready. If
// the constructor throws, the next call tries again.
const Pki& TestPki() {
    static const Pki pki;
    return pki;
}

std::vector<std::pair<std::string, std::string>> ToPairs(const httplib::Headers& headers) {
    return {headers.begin(), headers.end()};
}

// Compares header names without regard to ASCII case, so "Content-Type" matches "content-type";
// names of different length never match. The casts matter because std::tolower is undefined for
// negative char values.
bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Closes the descriptor when the scope ends, also on an exception. Copying is deleted because two
// owners would close the same number twice.
struct SocketFd {
    int fd;
    explicit SocketFd(int f) : fd(f) {}
    ~SocketFd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;
};

// A TCP socket bound to an ephemeral loopback port; returns the port.
int BindLoopback(int fd) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("bind failed");
    }
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("getsockname failed");
    }
    return ntohs(addr.sin_port);
}

// A TCP socket listening on an ephemeral loopback port, which goes into port.
int ListenLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    // On success the caller owns the descriptor. If binding or listening fails, it is closed here
    // before the exception goes on.
    try {
        port = BindLoopback(fd);
        if (::listen(fd, 16) != 0) {
            throw std::runtime_error("listen failed");
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

}  // namespace

const std::string& TestCaPem() {
    return TestPki().authorityPem;
}

// Replaces a file of that name; the directory must already exist. A failed open leaves the stream
// in a failed state too, so the single check after writing covers both.
std::filesystem::path WriteTestCa(const std::filesystem::path& dir, std::string_view name) {
    const auto file = dir / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << TestCaPem();
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return file;
}

bool ReceivedRequest::HasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return SameName(h.first, name); });
}

// A missing header and one with an empty value both give an empty string; HasHeader tells them
// apart.
std::string ReceivedRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (SameName(key, name)) {
            return value;
        }
    }
    return {};
}

CannedAnswer Answer(int status, std::string body,
                    std::vector<std::pair<std::string, std::string>> headers) {
    CannedAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.headers = std::move(headers);
    return a;
}

// Splits at the first '?', so "/a?b=1?c" gives "b=1?c". No '?' and nothing after it both give an
// empty string.
std::string ReceivedRequest::Query() const {
    const auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// The mutex guards stopped, the answers, the recorded requests and the responder. The port is set
// before the constructor returns and not changed afterwards, so it is read without the lock.
struct HttpsServer::Impl {
    httplib::SSLServer server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable stopping;
    bool stopped = false;
    CannedAnswer defaultAnswer;
    std::map<std::string, CannedAnswer> answers;
    std::vector<ReceivedRequest> requests;
    Responder responder;

    // The callback runs while the server member is being constructed, so it may capture config by
    // reference. It must not touch the other members, which are declared later and don't exist
    // yet.
    explicit Impl(const Config& config)
        : server([&config](SSL_CTX& ctx) {
              const Identity& id = TestPki().For(config.cert);
              if (config.tls11Only) {
                  SSL_CTX_set_security_level(&ctx, 0);
                  SSL_CTX_set_cipher_list(&ctx, "DEFAULT@SECLEVEL=0");
                  SSL_CTX_set_min_proto_version(&ctx, TLS1_1_VERSION);
                  SSL_CTX_set_max_proto_version(&ctx, TLS1_1_VERSION);
              }
              // OpenSSL takes its own references, so the shared Pki keeps owning the certificate
              // and key. A false result here shows up as is_valid() below.
              return SSL_CTX_use_certificate(&ctx, id.cert.get()) == 1 &&
                     SSL_CTX_use_PrivateKey(&ctx, id.key.get()) == 1;
          }) {
        if (!server.is_valid()) {
            throw std::runtime_error("test HTTPS server: invalid TLS set-up");
        }
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            Handle(req, req.body, res);
        };
        // Bodies through a content reader: the plain handlers refuse form bodies over 8 KB.
        const auto reading = [this](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
            std::string body;
            // Collects the body chunk by chunk; returning true asks for the next chunk.
            reader([&body](const char* data, size_t size) {
                body.append(data, size);
                return true;
            });
            Handle(req, body, res);
        };
        // One catch-all pattern for each method, so the choice of an answer by path is left to
        // Handle.
        server.Get(".*", handler);
        server.Delete(".*", handler);
        server.Post(".*", reading);
        server.Put(".*", reading);
        // 64U << 20 is 67,108,864 bytes.
        server.set_payload_max_length(64U << 20);  // pictures of several MB
        // Binding happens before the thread starts, so the port is known and a bind failure is
        // thrown to the test itself rather than lost on the thread.
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) {
            throw std::runtime_error("test HTTPS server: cannot bind");
        }
        thread = std::thread([this] { server.listen_after_bind(); });
        // stop() before the accept loop runs would be lost and leave the thread hanging.
        while (!server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The flag and the notification come first because a Silent answer blocks its handler until
    // stopped is set; without them the join would wait forever for that handler.
    ~Impl() {
        {
            const std::lock_guard lock(mutex);
            stopped = true;
        }
        stopping.notify_all();
        server.stop();
        thread.join();
    }

    // Runs on the server's threads, several at once. It records the request, picks the answer
    // (responder first, then the one for the path, then the default) and hands it to httplib,
    // which sends it after this method returns.
    void Handle(const httplib::Request& req, const std::string& body, httplib::Response& res) {
        CannedAnswer answer;
        Responder respond;
        ReceivedRequest received{req.method,
                                 req.target,
                                 req.path,
                                 req.version,
                                 ToPairs(req.headers),
                                 body,
                                 std::chrono::steady_clock::now(),
                                 req.remote_port};
        {
            // The answer and responder are copied under the lock and the responder is called after
            // it is released, so a responder may itself call Requests() or SetAnswer() without a
            // deadlock. The request is already recorded by then, so Requests() includes it.
            const std::lock_guard lock(mutex);
            requests.push_back(received);
            const auto it = answers.find(req.path);
            answer = it != answers.end() ? it->second : defaultAnswer;
            respond = responder;
        }
        if (respond) {
            answer = respond(received);
        }
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) {
            res.set_header(name, value);
        }
        using Delivery = CannedAnswer::Delivery;
        switch (answer.delivery) {
            case Delivery::Whole:
                res.set_content(answer.body, answer.contentType);
                break;
            case Delivery::Silent: {
                // The wait releases the mutex, so other requests go on. Nothing is sent until the
                // handler returns, which is what keeps the client waiting.
                std::unique_lock lock(mutex);
                stopping.wait(lock, [this] { return stopped; });
                res.set_content(answer.body, answer.contentType);
                break;
            }
            case Delivery::CutShort:
                // The lambda holds its own copy of the body because it runs after Handle has
                // returned and answer is gone. The full size is announced but only half is
                // written: for "{}" that is 1 byte of 2.
                res.set_content_provider(
                    answer.body.size(), answer.contentType,
                    [body = answer.body](size_t, size_t, httplib::DataSink& sink) {
                        sink.write(body.data(), body.size() / 2);
                        return false;  // ends the connection mid-body
                    });
                break;
            case Delivery::Trickle: {
                // Rounds a quarter of the size up: 10 bytes give pieces of 3, 3, 3 and 1. A very
                // short body makes fewer pieces, so 2 bytes go as 1 and 1.
                const size_t piece = std::max<size_t>(1, (answer.body.size() + 3) / 4);
                res.set_content_provider(
                    answer.body.size(), answer.contentType,
                    [body = answer.body, piece, gap = answer.trickleGap](
                        size_t offset, size_t length, httplib::DataSink& sink) {
                        // The offset counts the bytes already sent, so the first piece goes out at
                        // once and the gap falls only between pieces.
                        if (offset > 0) {
                            std::this_thread::sleep_for(gap);
                        }
                        // The length is what is left of the body; the minimum keeps the last piece
                        // from running past its end.
                        return sink.write(body.data() + offset, std::min(piece, length));
                    });
                break;
            }
        }
    }
};

HttpsServer::HttpsServer() : HttpsServer(Config{}) {}
HttpsServer::HttpsServer(Config config) : impl_(std::make_unique<Impl>(config)) {}
HttpsServer::~HttpsServer() = default;

// Applies to requests that reach the lock in Handle after this call; one already past it keeps the
// answer it copied.
void HttpsServer::SetAnswer(CannedAnswer answer) {
    const std::lock_guard lock(impl_->mutex);
    impl_->defaultAnswer = std::move(answer);
}

void HttpsServer::SetAnswer(const std::string& path, CannedAnswer answer) {
    const std::lock_guard lock(impl_->mutex);
    impl_->answers[path] = std::move(answer);
}

void HttpsServer::SetResponder(Responder responder) {
    const std::lock_guard lock(impl_->mutex);
    impl_->responder = std::move(responder);
}

int HttpsServer::Port() const {
    return impl_->port;
}

std::string HttpsServer::HostPort() const {
    return "127.0.0.1:" + std::to_string(Port());
}

std::string HttpsServer::Url(std::string_view target) const {
    return "https://" + HostPort() + std::string(target);
}

// Returns a copy, so the test can walk it while the server's threads add more. The order is the
// one in which handlers took the lock.
std::vector<ReceivedRequest> HttpsServer::Requests() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

MuteTcpServer::MuteTcpServer() {
    fd_ = ListenLoopback(port_);
}

MuteTcpServer::~MuteTcpServer() {
    ::close(fd_);
}

std::string MuteTcpServer::HostPort() const {
    return "127.0.0.1:" + std::to_string(port_);
}

// Binding without listening makes the kernel choose a free port. SocketFd then closes the socket,
// also when BindLoopback throws.
int ClosedPort() {
    const SocketFd s(::socket(AF_INET, SOCK_STREAM, 0));
    if (s.fd < 0) {
        throw std::runtime_error("socket failed");
    }
    return BindLoopback(s.fd);  // closed on return: nothing listens there
}

// One thread accepts and each connection gets a handler thread. The mutex guards stopping, the two
// results and the lists; changed is notified when a result changes and when the server stops.
struct StallingServer::Impl {
    Mode mode;
    std::chrono::milliseconds gap;
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx{SSL_CTX_new(TLS_server_method()),
                                                     &SSL_CTX_free};
    int listenFd = -1;
    int port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    int requestsRead = 0;
    bool clientClosed = false;
    std::vector<int> connections;  // open connection sockets, shut down on stop
    std::vector<std::thread> handlers;

    Impl(Mode m, std::chrono::milliseconds g) : mode(m), gap(g) {
        // A write to a connection that the client closed must fail, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        // With the trusted certificate a client that accepts the test authority gets through the
        // handshake and reaches the stall.
        const Identity& id = TestPki().For(ServerCert::Trusted);
        Check(ctx != nullptr && SSL_CTX_use_certificate(ctx.get(), id.cert.get()) == 1 &&
                  SSL_CTX_use_PrivateKey(ctx.get(), id.key.get()) == 1,
              "stalling server set-up");
        // The socket listens before the thread starts, so a client can connect as soon as the
        // constructor returns.
        listenFd = ListenLoopback(port);
        acceptor = std::thread([this] { Accept(); });
    }

    ~Impl() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
            for (const int fd : connections) {
                ::shutdown(fd, SHUT_RDWR);  // wakes a handler blocked in a read or write
            }
        }
        changed.notify_all();
        // The acceptor is joined first because it is what appends to handlers; after that the list
        // can be walked without the lock. The lock must be free by now, since ending handlers take
        // it themselves.
        acceptor.join();
        for (auto& t : handlers) {
            t.join();
        }
        ::close(listenFd);
    }

    // Takes the mutex, which is not recursive, so it must not be called with the lock held.
    bool Stopping() const {
        const std::lock_guard lock(mutex);
        return stopping;
    }

    void Accept() {
        while (!Stopping()) {
            pollfd p{listenFd, POLLIN, 0};
            // The 20 ms limit lets the loop notice stopping even when no client connects.
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            // The stop check and the registration share one lock: a connection is either listed
            // before the destructor shuts the list down, or closed here.
            const std::lock_guard lock(mutex);
            if (stopping) {
                ::close(fd);
                break;
            }
            connections.push_back(fd);
            handlers.emplace_back([this, fd] { Serve(fd); });
        }
    }

    // Handles one connection from handshake to close. A client that fails the handshake or leaves
    // before its request is whole changes neither result.
    void Serve(int fd) {
        const std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(ctx.get()), &SSL_free);
        const bool read = ssl != nullptr && SSL_set_fd(ssl.get(), fd) == 1 &&
                          SSL_accept(ssl.get()) == 1 && ReadRequest(ssl.get());
        if (read) {
            {
                const std::lock_guard lock(mutex);
                // Counted before the stall begins, so WaitForRequest can return while the client
                // is still waiting for its answer.
                ++requestsRead;
            }
            changed.notify_all();
            const bool closedByClient =
                mode == Mode::Hold ? HoldUntilClosed(ssl.get()) : DripUntilClosed(ssl.get());
            if (closedByClient) {
                {
                    const std::lock_guard lock(mutex);
                    clientClosed = true;
                }
                changed.notify_all();
            }
        }
        // Removing and closing under one lock keeps the destructor from shutting down a descriptor
        // number that was closed and given out again. SSL_set_fd doesn't hand over ownership, so
        // the close is done here.
        const std::lock_guard lock(mutex);
        std::erase(connections, fd);
        ::close(fd);
    }

    // Headers up to the blank line, then Content-Length bytes of body.
    static bool ReadRequest(SSL* ssl) {
        std::string data;
        char buf[4096];
        std::size_t headerEnd = std::string::npos;
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) {
                return false;
            }
            data.append(buf, static_cast<std::size_t>(n));
        }
        // Lowercased because header names may come in any case.
        std::string head = data.substr(0, headerEnd);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::size_t length = 0;
        if (const auto at = head.find("content-length:"); at != std::string::npos) {
            // 15 is the length of "content-length:". std::stoul skips the space and stops at the
            // line end, so "content-length: 12" gives 12. Without the header the length stays 0
            // and no body is awaited.
            length = std::stoul(head.substr(at + 15));
        }
        // The first reads may have brought part of the body along. With headerEnd 100 and 150
        // bytes of data, 150 - 100 - 4 = 46 body bytes are there. The subtraction can't wrap, as
        // the four-byte blank line was found at headerEnd.
        while (data.size() - headerEnd - 4 < length) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) {
                return false;
            }
            data.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    // True when the client closed the connection (not the server's own stop).
    bool HoldUntilClosed(SSL* ssl) const {
        char buf[256];
        // Discards what the client sends and blocks until a read fails, through the client's close
        // or the destructor's shutdown. The destructor sets stopping before its shutdown, so the
        // flag tells the two apart.
        while (SSL_read(ssl, buf, sizeof buf) > 0) {
        }
        return !Stopping();
    }

    bool DripUntilClosed(SSL* ssl) const {
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n";
        if (SSL_write(ssl, head.data(), static_cast<int>(head.size())) <= 0) {
            return !Stopping();
        }
        for (;;) {
            {
                std::unique_lock lock(mutex);
                // Serves as both the pause and the stop check. Other notifications don't shorten
                // the gap, because the predicate looks only at stopping.
                if (changed.wait_for(lock, gap, [this] { return stopping; })) {
                    return false;
                }
            }
            // A failed write is how the client's close is noticed. The first write after it may
            // still succeed, so it can take another gap or more to show.
            if (SSL_write(ssl, " ", 1) <= 0) {
                return !Stopping();
            }
        }
    }
};

StallingServer::StallingServer(Mode mode, std::chrono::milliseconds gap)
    : impl_(std::make_unique<Impl>(mode, gap)) {}
StallingServer::~StallingServer() = default;

std::string StallingServer::HostPort() const {
    return "127.0.0.1:" + std::to_string(impl_->port);
}

int StallingServer::RequestsRead() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->requestsRead;
}

// The condition is checked before waiting, so a request read earlier returns true at once. It asks
// for any request so far, not for a new one.
bool StallingServer::WaitForRequest(std::chrono::milliseconds within) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, within, [this] { return impl_->requestsRead > 0; });
}

// The flag is never reset, so after one client has closed, later calls return true at once.
bool StallingServer::WaitForClientClose(std::chrono::milliseconds within) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, within, [this] { return impl_->clientClosed; });
}

// The acceptor starts one tunnel thread per client. Tunnels shut sockets down but don't close
// them; the ConnectProxy destructor does that, so a descriptor number isn't reused while tunnels
// run.
struct ConnectProxy::Impl {
    int listenFd = -1;
    int port = 0;
    std::thread acceptor;
    mutable std::mutex mutex;
    bool stopping = false;
    std::vector<std::string> targets;
    std::vector<int> sockets;  // shut down on stop
    std::vector<std::thread> tunnels;
    int refuseWith = 0;

    explicit Impl(int refuse) : refuseWith(refuse) {
        std::signal(SIGPIPE, SIG_IGN);
        listenFd = ListenLoopback(port);
        acceptor = std::thread([this] { Accept(); });
    }

    ~Impl() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
            for (const int fd : sockets) {
                ::shutdown(fd, SHUT_RDWR);
            }
        }
        // As in StallingServer, the acceptor ends first so that no tunnel is added while the list
        // is being joined.
        acceptor.join();
        for (auto& t : tunnels) {
            t.join();
        }
        ::close(listenFd);
    }

    void Accept() {
        for (;;) {
            {
                const std::lock_guard lock(mutex);
                if (stopping) {
                    return;
                }
            }
            pollfd p{listenFd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd >= 0) {
                const std::lock_guard lock(mutex);
                sockets.push_back(fd);
                tunnels.emplace_back([this, fd] { Tunnel(fd); });
            }
        }
    }

    // "CONNECT 127.0.0.1:<port> HTTP/1.1", headers, a blank line; loopback targets only.
    void Tunnel(int client) {
        // Reads one byte at a time so as not to go past the blank line: what follows belongs to
        // the tunnelled connection and must be left for the relay loop.
        std::string head;
        char c = 0;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(client, &c, 1, 0) == 1) {
            head += c;
        }
        const auto space = head.find(' ');
        const auto colon = head.find(':', space);
        const auto end = head.find(' ', colon);
        if (!head.starts_with("CONNECT ") || colon == std::string::npos ||
            end == std::string::npos) {
            return;
        }
        // Returns before the target is noted, so Targets() stays empty on a refusing proxy.
        if (refuseWith != 0) {
            const std::string answer = "HTTP/1.1 " + std::to_string(refuseWith) +
                                       " Refused\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                                       "Content-Length: 0\r\n\r\n";
            (void)!::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            return;
        }
        const int target = ::socket(AF_INET, SOCK_STREAM, 0);
        {
            // Noted before connecting, so a target that can't be reached is listed as well.
            const std::lock_guard lock(mutex);
            targets.push_back(head.substr(space + 1, end - space - 1));
            sockets.push_back(target);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The host in the request is only recorded; the connection goes to loopback whatever it
        // says. std::stoi stops at the space after the port.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(head.substr(colon + 1))));
        if (::connect(target, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            return;
        }
        const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
        ::send(client, ok.data(), ok.size(), MSG_NOSIGNAL);
        // With two entries, 1 - i is the index of the other side, so one loop body relays both
        // ways.
        pollfd fds[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
        char buf[16384];
        while (::poll(fds, 2, -1) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].revents == 0) {
                    continue;
                }
                const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                // A close, an error or a short send ends the tunnel. Shutting down the other side
                // lets its peer see the end instead of waiting.
                if (n <= 0 ||
                    ::send(fds[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
                    ::shutdown(fds[1 - i].fd, SHUT_RDWR);
                    return;
                }
            }
        }
    }
};

ConnectProxy::ConnectProxy(int refuseWith) : impl_(std::make_unique<Impl>(refuseWith)) {}
ConnectProxy::~ConnectProxy() {
    // Sockets are closed once every tunnel has ended.
    std::vector<int> sockets;
    {
        // The list is copied because the reset below destroys Impl, joining its threads on the
        // way.
        const std::lock_guard lock(impl_->mutex);
        sockets = impl_->sockets;
    }
    impl_.reset();
    for (const int fd : sockets) {
        ::close(fd);
    }
}

std::string ConnectProxy::Url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<std::string> ConnectProxy::Targets() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->targets;
}

}  // namespace pvtest
