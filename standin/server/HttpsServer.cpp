#include "standin/server/HttpsServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/mman.h>
#include <csignal>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "standin/api/FormBody.h"
#include "standin/server/HttpDate.h"
#include "standin/server/WorkQueue.h"
#include "standin/service/Answer.h"
#include "standin/service/JsonWriter.h"
#include "standin/service/Random.h"

namespace standin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTokenPath = "/oauth/2.0/token";
constexpr std::string_view kOcrPrefix = "/rest/2.0/ocr/v1/";

std::string UtcNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto secs = floor<seconds>(now);
    const auto days = floor<std::chrono::days>(secs);
    const year_month_day ymd{days};
    const hh_mm_ss hms{secs - days};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                  static_cast<int>(duration_cast<milliseconds>(now - secs).count()));
    return buf;
}

// The decoded path as one field of the log line: blanks, control bytes and line breaks
// written as %XX, so that a client cannot split or forge lines.
std::string LogField(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string OpenSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "unknown error";
    }
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

Reply OAuthRefusal(int status, std::string_view description) {
    JsonWriter w;
    w.BeginObject();
    w.Key("error").String("invalid_request").Key("error_description").String(description);
    w.EndObject();
    return Reply{status, kTokenContentType, w.Take(), "error=invalid_request", {}};
}

Reply OcrRefusal(int status, ErrorCode code) {
    return Reply{status,
                 kOcrContentType,
                 ErrorAnswer(NewLogId(), code),
                 "error_code=" + std::to_string(static_cast<int>(code)),
                 {}};
}

// Request bodies in pages of their own when large: freeing one gives its memory back to the
// system at once, whichever thread frees it. The heap would keep it (its threshold for
// mapping rises with every large block freed), and clients that leave bodies unfinished
// would leave the process at its largest for good.
template <class T>
struct PagedAllocator {
    using value_type = T;
    static constexpr std::size_t kPagedFrom = 128 * 1024;  // bytes

    PagedAllocator() = default;
    template <class U>
    explicit PagedAllocator(const PagedAllocator<U>&) {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_alloc();
        }
        if (n * sizeof(T) < kPagedFrom) {
            return std::allocator<T>().allocate(n);
        }
        void* p = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) {
        if (n * sizeof(T) < kPagedFrom) {
            std::allocator<T>().deallocate(p, n);
        } else {
            munmap(p, n * sizeof(T));
        }
    }
    template <class U>
    bool operator==(const PagedAllocator<U>&) const {
        return true;
    }
};

using BodyText = std::basic_string<char, std::char_traits<char>, PagedAllocator<char>>;
using RequestBody = http::basic_string_body<char, std::char_traits<char>, PagedAllocator<char>>;
using Request = http::request<RequestBody>;

int WorkerCount(int asked) {
    if (asked > 0) {
        return asked;
    }
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace

class Session;

// What the connections share. Outside the class, so that Session can reach it.
struct ServerCore {
    ServerCore(Service& service, LogSink log, ServerOptions options)
        : service(service),
          log(std::move(log)),
          tls(asio::ssl::context::tls_server),
          bodyMemory(options.bodyMemory),
          acceptor(io),
          stopTimer(io),
          queue(WorkerCount(options.workers), options.queueCapacity) {}

    void Accept();
    void BeginStop();

    Service& service;
    LogSink log;
    asio::ssl::context tls;
    // Every open connection; touched on the I/O thread only.
    std::unordered_set<Session*> sessions;
    bool stopping = false;
    // Bytes of the bodies being received, against the bound on them.
    std::size_t bodyMemory;
    std::size_t bodyBytes = 0;
    asio::io_context io{1};
    tcp::acceptor acceptor;
    asio::steady_timer stopTimer;
    // Last, so that it is destroyed first: its workers finish before the rest goes.
    WorkQueue queue;
};

struct HttpsServer::Impl : ServerCore {
    using ServerCore::ServerCore;
};

// One connection: TLS handshake, then requests one after the other (kept alive).
class Session : public std::enable_shared_from_this<Session> {
public:
    enum class State { Handshake, Header, Body, Idle, Busy, Writing, Ending, Closed };

    Session(ServerCore& server, tcp::socket socket)
        : server_(server), stream_(std::move(socket), server.tls) {
        server_.sessions.insert(this);
    }
    ~Session() {
        Hold(0);
        server_.sessions.erase(this);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Start() {
        state_ = State::Handshake;
        Lowest().expires_after(HttpsServer::kHeaderTime);
        stream_.async_handshake(asio::ssl::stream_base::server,
                                [self = shared_from_this()](beast::error_code ec) {
                                    if (ec) {
                                        self->Close();
                                    } else {
                                        self->ReadHeader();
                                    }
                                });
    }

    // Stopping: whatever is not waiting for a recognition or writing its answer goes now.
    void OnStop() {
        if (state_ == State::Handshake || state_ == State::Header || state_ == State::Body ||
            state_ == State::Idle) {
            Close();
        }
    }
    void CloseIfWriting() {
        if (state_ == State::Writing || state_ == State::Ending) {
            Close();
        }
    }

private:
    beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

    void Close() {
        if (state_ == State::Closed) {
            return;
        }
        state_ = State::Closed;
        beast::error_code ignored;
        Lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        Lowest().close();
        DropBody();
    }

    // Counts `bytes` as this connection's share of the bodies being received; false when
    // all of them together now exceed the bound.
    bool Hold(std::size_t bytes) {
        server_.bodyBytes = server_.bodyBytes - held_ + bytes;
        held_ = bytes;
        return server_.bodyBytes <= server_.bodyMemory;
    }

    // A body that will not be used any more: its memory goes now, not when the connection
    // object does.
    void DropBody() {
        Hold(0);
        if (parser_) {
            BodyText().swap(parser_->get().body());
        }
    }

    // The end of a connection after a whole request and its answer: TLS's close_notify
    // first, so that the client knows nothing was cut off. The client's own close_notify
    // is not awaited (SSL_shutdown then completes at once).
    void End() {
        if (state_ == State::Closed) {
            return;
        }
        if (!parser_ || !parser_->is_done()) {
            Close();  // the rest of the request is unread: no clean end to offer
            return;
        }
        state_ = State::Ending;
        SSL_set_shutdown(stream_.native_handle(), SSL_RECEIVED_SHUTDOWN);
        Lowest().expires_after(HttpsServer::kStopWriteTime);
        stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->Close(); });
    }

    void ReadHeader() {
        state_ = State::Header;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(HttpsServer::kMaxHeaderBytes));
        // The length is checked once the header is in, where the answer can say so.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
    }

    // Kept alive: the next request must begin within the idle time; its header then has
    // the usual time.
    void AwaitNextRequest() {
        if (buffer_.size() > 0) {
            Lowest().expires_after(HttpsServer::kHeaderTime);
            ReadHeader();
            return;
        }
        state_ = State::Idle;
        Lowest().expires_after(HttpsServer::kIdleTime);
        stream_.async_read_some(buffer_.prepare(16 * 1024),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    if (ec || self->state_ == State::Closed) {
                                        self->Close();
                                        return;
                                    }
                                    self->buffer_.commit(n);
                                    self->Lowest().expires_after(HttpsServer::kHeaderTime);
                                    self->ReadHeader();
                                });
    }

    void OnHeader(beast::error_code ec) {
        if (state_ == State::Closed) {
            return;
        }
        start_ = Clock::now();
        const auto& req = parser_->get();
        if (ec == http::error::header_limit) {
            NoteRequest(req);
            Refuse(431, "The request header is too large", ErrorCode::InvalidParam);
            return;
        }
        if (ec) {
            // A request that does not parse is answered; a connection that times out or
            // goes away is not.
            const bool malformed =
                ec.category() == http::make_error_code(http::error::bad_method).category() &&
                ec != http::error::end_of_stream && ec != http::error::partial_message;
            if (malformed) {
                NoteRequest(req);
                Answer(Reply{400, {}, {}, {}, {}}, true);
            } else {
                Close();
            }
            return;
        }
        NoteRequest(req);
        if (static_cast<std::size_t>(std::distance(req.begin(), req.end())) >
            HttpsServer::kMaxHeaderFields) {
            Refuse(431, "The request header has too many fields", ErrorCode::InvalidParam);
            return;
        }
        // Only plain chunked: with any other coding the parser would take the body for
        // empty and read what follows as the next request.
        if (req.count(http::field::transfer_encoding) > 1 ||
            (req.count(http::field::transfer_encoding) == 1 &&
             !beast::iequals(req[http::field::transfer_encoding], "chunked"))) {
            Refuse(400, "The request's Transfer-Encoding is not supported",
                   ErrorCode::InvalidParam);
            return;
        }
        const auto length = parser_->content_length();
        if (length && *length > HttpsServer::kMaxBody) {
            Refuse(413, "The request body is too large", ErrorCode::ImageSize);
            return;
        }
        const bool token = path_ == kTokenPath &&
                           (req.method() == http::verb::get || req.method() == http::verb::post);
        const bool ocr = path_.starts_with(kOcrPrefix) && req.method() == http::verb::post &&
                         path_.find('/', kOcrPrefix.size()) == std::string::npos;
        if (!token && !ocr) {
            Answer(Reply{404, {}, {}, {}, {}}, !parser_->is_done());
            return;
        }
        // A known length is held at once, before a byte of the body is asked for.
        if (!Hold(static_cast<std::size_t>(length.value_or(0)))) {
            RefuseBusy();
            return;
        }
        if (!parser_->is_done() && beast::iequals(req[http::field::expect], "100-continue")) {
            WriteContinue();
        } else {
            ReadBody();
        }
    }

    void WriteContinue() {
        continue_.emplace(http::status::continue_, 11);
        Lowest().expires_after(HttpsServer::kBodyTime);
        http::async_write(stream_, *continue_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec || self->state_ == State::Closed) {
                                  self->Close();
                              } else {
                                  self->ReadBody();
                              }
                          });
    }

    void ReadBody() {
        state_ = State::Body;
        parser_->body_limit(HttpsServer::kMaxBody);
        Lowest().expires_after(HttpsServer::kBodyTime);
        ReadMoreBody();
    }

    // Piece by piece, so that a chunked body, whose length nobody announced, is held as it
    // grows.
    void ReadMoreBody() {
        if (parser_->is_done()) {
            OnBody({});
            return;
        }
        http::async_read_some(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (self->state_ == State::Closed) {
                    return;
                }
                if (ec) {
                    self->OnBody(ec);
                } else if (!self->Hold(
                               std::max(self->held_, self->parser_->get().body().capacity()))) {
                    self->RefuseBusy();
                } else {
                    self->ReadMoreBody();
                }
            });
    }

    void OnBody(beast::error_code ec) {
        if (state_ == State::Closed) {
            return;
        }
        // Whole (or given up): no longer a body being received.
        Hold(0);
        if (ec == http::error::body_limit) {
            Refuse(413, "The request body is too large", ErrorCode::ImageSize);
            return;
        }
        if (ec) {
            Close();
            return;
        }
        auto& req = parser_->get();
        if (path_ == kTokenPath) {
            // Cheap enough for the I/O thread: a signature and a few random bytes.
            Reply reply = server_.service.Token(query_, req.body());
            DropBody();  // not kept while the answer goes out
            Answer(std::move(reply), false);
            return;
        }
        // A full queue refuses before the account's limits count the request.
        if (!server_.queue.HasRoom()) {
            DropBody();
            Answer(OcrRefusal(200, ErrorCode::QpsLimit), false);
            return;
        }
        // The limits count requests as they arrive, not as workers reach them.
        auto admission = server_.service.Admit(std::string_view(path_).substr(kOcrPrefix.size()),
                                               query_, req.body());
        if (auto* refusal = std::get_if<Reply>(&admission)) {
            DropBody();
            Answer(std::move(*refusal), false);
            return;
        }
        Enqueue(std::move(std::get<Service::Admitted>(admission)), std::move(req.body()));
    }

    void Enqueue(Service::Admitted request, BodyText body) {
        state_ = State::Busy;
        ServerCore& server = server_;
        // The work guard keeps the I/O thread running until the answer is back, also
        // while stopping.
        std::function<void()> job =
            [&server, self = shared_from_this(), work = asio::make_work_guard(server.io),
             request = std::move(request), body = std::move(body)]() mutable {
                Reply reply;
                try {
                    reply = server.service.Recognize(request, body);
                } catch (const std::exception&) {
                    reply = OcrRefusal(200, ErrorCode::Internal);
                }
                // The session goes back to the I/O thread whole: it must not be destroyed
                // on a worker.
                asio::post(server.io, [self = std::move(self), reply = std::move(reply)]() mutable {
                    self->Answer(std::move(reply), false);
                });
            };
        if (!server_.queue.TryPush(job)) {
            Answer(OcrRefusal(200, ErrorCode::QpsLimit), false);
        }
    }

    // 400, 413 and 431 end the connection: the rest of the request is not read.
    void Refuse(int status, std::string_view description, ErrorCode code) {
        DropBody();
        Answer(path_ == kTokenPath ? OAuthRefusal(status, description) : OcrRefusal(status, code),
               true);
    }

    // Past the bound on bodies being received. A recognition is told as when the queue is
    // full; the token endpoint has no such answer, so its connection just ends.
    void RefuseBusy() {
        DropBody();
        if (path_ == kTokenPath) {
            Close();
        } else {
            Answer(OcrRefusal(200, ErrorCode::QpsLimit), true);
        }
    }

    void NoteRequest(const Request& req) {
        method_ = std::string(req.method_string());
        const std::string_view target(req.target().data(), req.target().size());
        const std::size_t q = target.find('?');
        // "+" stays in a path: it is a blank only in a form.
        path_ = PercentDecode(target.substr(0, q), false);
        query_ = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
    }

    void Answer(Reply reply, bool close) {
        if (state_ == State::Closed) {
            return;
        }
        const bool keepAlive =
            !close && !server_.stopping && parser_ && parser_->is_done() && parser_->keep_alive();
        response_ = {};
        response_.version(11);
        response_.result(static_cast<unsigned>(reply.status));
        response_.set(http::field::date, ImfFixdate(server_.service.Now()));
        if (!reply.contentType.empty()) {
            response_.set(http::field::content_type, reply.contentType);
        }
        response_.body() = std::move(reply.body);
        response_.keep_alive(keepAlive);
        // HTTP/1.0 keeps a connection only when the answer says so.
        if (keepAlive && parser_->get().version() == 10) {
            response_.set(http::field::connection, "keep-alive");
        }
        response_.prepare_payload();
        Log(reply);

        state_ = State::Writing;
        Lowest().expires_after(server_.stopping ? HttpsServer::kStopWriteTime
                                                : HttpsServer::kWriteTime);
        http::async_write(
            stream_, response_,
            [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
                if (ec || self->state_ == State::Closed) {
                    self->Close();
                } else if (!keepAlive || self->server_.stopping) {
                    self->End();
                } else {
                    self->AwaitNextRequest();
                }
            });
    }

    void Log(const Reply& reply) {
        std::string line = UtcNow();
        line += ' ';
        line += method_.empty() ? "-" : method_;
        line += ' ';
        // The path alone: the query may hold a token.
        line += path_.empty() ? "-" : LogField(path_);
        line += ' ';
        line += std::to_string(reply.status);
        if (!reply.logNote.empty()) {
            line += ' ' + reply.logNote;
        }
        if (!reply.tokenHint.empty()) {
            line += " token=" + reply.tokenHint.substr(0, 8) + "...";
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
        line += ' ' + std::to_string(ms.count()) + " ms";
        server_.log(line);
    }

    ServerCore& server_;
    beast::ssl_stream<beast::tcp_stream> stream_;
    // Bounded, so that no request can make it grow far past the header limit.
    beast::flat_buffer buffer_{HttpsServer::kMaxHeaderBytes + 64 * 1024};
    std::optional<http::request_parser<RequestBody>> parser_;
    std::optional<http::response<http::empty_body>> continue_;
    http::response<http::string_body> response_;
    State state_ = State::Handshake;
    std::size_t held_ = 0;  // of server_.bodyBytes
    Clock::time_point start_ = Clock::now();
    std::string method_, path_, query_;
};

void ServerCore::Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (stopping) {
            return;
        }
        if (ec) {
            // Out of descriptors, say: try again shortly instead of spinning.
            stopTimer.expires_after(std::chrono::milliseconds(100));
            stopTimer.async_wait([this](beast::error_code waitEc) {
                if (!waitEc && !stopping) {
                    Accept();
                }
            });
            return;
        }
        if (sessions.size() >= HttpsServer::kMaxConnections) {
            beast::error_code ignored;
            socket.close(ignored);
        } else {
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Session>(*this, std::move(socket))->Start();
        }
        Accept();
    });
}

void ServerCore::BeginStop() {
    if (stopping) {
        return;
    }
    stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    // OnStop may end sessions and so change the set.
    std::vector<Session*> open(sessions.begin(), sessions.end());
    for (Session* s : open) {
        if (sessions.contains(s)) {
            s->OnStop();
        }
    }
    // Answers already being written get a little while, no more.
    stopTimer.cancel();
    stopTimer.expires_after(HttpsServer::kStopWriteTime);
    stopTimer.async_wait([this](beast::error_code ec) {
        if (ec) {
            return;
        }
        std::vector<Session*> left(sessions.begin(), sessions.end());
        for (Session* s : left) {
            if (sessions.contains(s)) {
                s->CloseIfWriting();
            }
        }
    });
    queue.Close();
}

HttpsServer::HttpsServer(Service& service, const std::string& certFile, const std::string& keyFile,
                         LogSink log, ServerOptions options)
    : impl_(std::make_unique<Impl>(service, std::move(log), options)) {
    SSL_CTX* ctx = impl_->tls.native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
        throw std::runtime_error("cannot load the certificate " + certFile + ": " + OpenSslError());
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("cannot load the private key " + keyFile + ": " + OpenSslError());
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        throw std::runtime_error("the key " + keyFile + " does not belong to the certificate " +
                                 certFile);
    }
    // A client that goes away in the middle of an answer must not end the process.
    signal(SIGPIPE, SIG_IGN);
}

HttpsServer::~HttpsServer() {
    Stop();
}

int HttpsServer::Bind(const std::string& host, int port) {
    try {
        tcp::resolver resolver(impl_->io);
        const auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::passive);
        if (results.empty()) {
            throw std::runtime_error("no address");
        }
        const tcp::endpoint endpoint = *results.begin();
        tcp::acceptor& acceptor = impl_->acceptor;
        acceptor.open(endpoint.protocol());
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(kBacklog);
        return acceptor.local_endpoint().port();
    } catch (const std::exception&) {
        beast::error_code ignored;
        impl_->acceptor.close(ignored);
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
    }
}

void HttpsServer::Run() {
    if (impl_->acceptor.is_open()) {
        impl_->Accept();
    }
    // Runs until every connection is closed and every accepted recognition answered.
    impl_->io.run();
}

void HttpsServer::Stop() {
    asio::post(impl_->io, [impl = impl_.get()] { impl->BeginStop(); });
}

int HttpsServer::Workers() const {
    return impl_->queue.Workers();
}

}  // namespace standin
