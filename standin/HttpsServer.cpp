#include "standin/HttpsServer.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "standin/Answer.h"
#include "standin/HttpDate.h"
#include "standin/Random.h"

namespace standin {
namespace {

using Clock = std::chrono::steady_clock;

// What one request's handling leaves for its log line. Each request is served start to
// end on one worker thread, so the worker's own record is enough.
struct Trace {
    bool active = false;
    Clock::time_point start;
    std::string logNote;
    std::string tokenHint;
};
thread_local Trace t_trace;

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

std::string QueryOf(const httplib::Request& req) {
    const std::size_t q = req.target.find('?');
    return q == std::string::npos ? std::string() : req.target.substr(q + 1);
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

// Answers 413 and ends the connection: the unread rest of the body must not be taken for
// the next request. A content provider that reports failure after writing the whole
// answer is httplib's one way to close a kept-alive connection from a handler.
void RefuseTooLarge(httplib::Response& res) {
    res.status = 413;
    auto body = std::make_shared<std::string>(ErrorAnswer(NewLogId(), ErrorCode::ImageSize));
    res.set_content_provider(
        body->size(), kOcrContentType,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            sink.write(body->data() + offset, length);
            return false;
        });
    t_trace.logNote = "error_code=" + std::to_string(static_cast<int>(ErrorCode::ImageSize));
}

// Reads the body, at most kMaxBody bytes (a chunked or compressed body has no length to
// check up front). False after refusing a longer one.
bool ReadBody(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& reader, std::string& body) {
    bool tooLarge = false;
    const auto receive = [&](const char* data, std::size_t size) {
        if (body.size() + size > HttpsServer::kMaxBody) {
            tooLarge = true;
            return false;
        }
        body.append(data, size);
        return true;
    };
    bool ok = true;
    if (req.is_multipart_form_data()) {
        // Not a form-encoded body: its parts are drained and ignored.
        std::size_t total = 0;
        ok = reader([](const httplib::MultipartFormData&) { return true; },
                    [&](const char*, std::size_t size) {
                        total += size;
                        tooLarge = total > HttpsServer::kMaxBody;
                        return !tooLarge;
                    });
    } else {
        ok = reader(receive);
    }
    if (tooLarge) {
        RefuseTooLarge(res);
        return false;
    }
    if (!ok) {
        res.status = 400;
        return false;
    }
    return true;
}

void Send(httplib::Response& res, Reply reply) {
    res.status = reply.status;
    res.set_content(std::move(reply.body), reply.contentType.c_str());
    t_trace.logNote = std::move(reply.logNote);
    t_trace.tokenHint = std::move(reply.tokenHint);
}

}  // namespace

struct HttpsServer::Impl {
    Impl(Service& service, const std::string& certFile, const std::string& keyFile, LogSink log)
        : service(service),
          log(std::move(log)),
          server([&](SSL_CTX& ctx) { return SetUpTls(ctx, certFile, keyFile); }) {}

    bool SetUpTls(SSL_CTX& ctx, const std::string& certFile, const std::string& keyFile) {
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        if (SSL_CTX_use_certificate_chain_file(&ctx, certFile.c_str()) != 1) {
            tlsError = "cannot load the certificate " + certFile + ": " + OpenSslError();
            return false;
        }
        if (SSL_CTX_use_PrivateKey_file(&ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            tlsError = "cannot load the private key " + keyFile + ": " + OpenSslError();
            return false;
        }
        if (SSL_CTX_check_private_key(&ctx) != 1) {
            tlsError = "the key " + keyFile + " does not belong to the certificate " + certFile;
            return false;
        }
        return true;
    }

    void Route();
    void Log(const httplib::Request& req, const httplib::Response& res);

    Service& service;
    LogSink log;
    std::string tlsError;
    httplib::SSLServer server;
    std::mutex runMutex;
    bool stopped = false;
    std::atomic<bool> running{false};
};

void HttpsServer::Impl::Route() {
    server.set_payload_max_length(kMaxBody);
    // Answers go out whole at once instead of waiting for the ack of their headers.
    server.set_tcp_nodelay(true);

    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        t_trace = Trace{true, Clock::now(), {}, {}};
        if (req.get_header_value<std::uint64_t>("Content-Length") > kMaxBody) {
            RefuseTooLarge(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Date", ImfFixdate(service.Now()));
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            Send(res, Reply{500,
                            kOcrContentType,
                            ErrorAnswer(NewLogId(), ErrorCode::Internal),
                            "error_code=" + std::to_string(static_cast<int>(ErrorCode::Internal)),
                            {}});
        });
    server.set_logger(
        [this](const httplib::Request& req, const httplib::Response& res) { Log(req, res); });

    // The token parameters may stand in the query or in the body, whatever the body's
    // Content-Type says.
    server.Get("/oauth/2.0/token", [this](const httplib::Request& req, httplib::Response& res) {
        Send(res, service.Token(QueryOf(req), req.body));
    });
    server.Post("/oauth/2.0/token", [this](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
        std::string body;
        if (ReadBody(req, res, reader, body)) {
            Send(res, service.Token(QueryOf(req), body));
        }
    });
    // Bounded, so that std::regex (recursive) stays shallow; longer names are no kind.
    server.Post(R"(/rest/2\.0/ocr/v1/([^/]{0,128}))",
                [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
                    std::string body;
                    if (ReadBody(req, res, reader, body)) {
                        Send(res, service.Recognize(req.matches[1].str(), QueryOf(req), body));
                    }
                });
}

void HttpsServer::Impl::Log(const httplib::Request& req, const httplib::Response& res) {
    std::string line = UtcNow();
    line += ' ';
    line += req.method.empty() ? "-" : req.method;
    line += ' ';
    // The path alone: the query may hold a token.
    line += req.path.empty() ? "-" : LogField(req.path);
    line += ' ';
    line += std::to_string(res.status);
    if (t_trace.active) {
        if (!t_trace.logNote.empty()) {
            line += ' ' + t_trace.logNote;
        }
        if (!t_trace.tokenHint.empty()) {
            line += " token=" + t_trace.tokenHint.substr(0, 8) + "...";
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t_trace.start);
        line += ' ' + std::to_string(ms.count()) + " ms";
    }
    t_trace.active = false;
    log(line);
}

HttpsServer::HttpsServer(Service& service, const std::string& certFile, const std::string& keyFile,
                         LogSink log)
    : impl_(std::make_unique<Impl>(service, certFile, keyFile, std::move(log))) {
    if (!impl_->server.is_valid()) {
        throw std::runtime_error(impl_->tlsError.empty() ? "cannot set up TLS" : impl_->tlsError);
    }
    // A client that goes away in the middle of an answer must not end the process.
    signal(SIGPIPE, SIG_IGN);
    impl_->Route();
}

HttpsServer::~HttpsServer() {
    Stop();
}

int HttpsServer::Bind(const std::string& host, int port) {
    int bound = port;
    if (port == 0) {
        bound = impl_->server.bind_to_any_port(host);
    } else if (!impl_->server.bind_to_port(host, port)) {
        bound = -1;
    }
    if (bound <= 0) {
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
    }
    return bound;
}

void HttpsServer::Run() {
    {
        const std::lock_guard lock(impl_->runMutex);
        if (impl_->stopped) {
            return;
        }
        impl_->running = true;
    }
    impl_->server.listen_after_bind();
    impl_->running = false;
}

void HttpsServer::Stop() {
    {
        const std::lock_guard lock(impl_->runMutex);
        impl_->stopped = true;
    }
    // httplib ignores stop() until its loop has started: wait for that if Run() has begun.
    while (impl_->running && !impl_->server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    impl_->server.stop();
}

}  // namespace standin
