#include "standin/server/HttpFetcher.h"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace standin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// getaddrinfo cannot be interrupted: it runs on a thread of its own, and a lookup that
// outlasts the deadline is left to finish there while the download fails in time.
std::optional<tcp::resolver::results_type> Resolve(const std::string& host, int port,
                                                   Clock::time_point deadline) {
    beast::error_code notAddress;
    const auto address = asio::ip::make_address(host, notAddress);
    if (!notAddress) {
        return tcp::resolver::results_type::create(
            tcp::endpoint(address, static_cast<unsigned short>(port)), host, std::to_string(port));
    }
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        tcp::resolver::results_type results;
    };
    const auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, port] {
        asio::io_context io;
        tcp::resolver resolver(io);
        beast::error_code ec;
        auto results = resolver.resolve(host, std::to_string(port), ec);
        const std::lock_guard lock(lookup->mutex);
        if (!ec) {
            lookup->results = std::move(results);
        }
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; }) ||
        lookup->results.empty()) {
        return std::nullopt;
    }
    return lookup->results;
}

// One download on an I/O context of its own, run on the calling thread. Every step shares
// one deadline: a server that trickles its answer cannot stretch it.
class Download {
public:
    Download(const Url& url, Clock::time_point deadline, std::size_t maxBytes,
             asio::ssl::context* tls)
        : url_(url), deadline_(deadline), maxBytes_(maxBytes) {
        if (tls != nullptr) {
            stream_.emplace<Tls>(io_, *tls);
        } else {
            stream_.emplace<Plain>(io_);
        }
    }

    std::variant<std::string, ErrorCode> Run(const tcp::resolver::results_type& endpoints) {
        Lowest().expires_at(deadline_);
        Lowest().async_connect(endpoints, [this](beast::error_code ec, const tcp::endpoint&) {
            if (ec) {
                Fail(ec);
            } else if (auto* tls = std::get_if<Tls>(&stream_)) {
                Handshake(*tls);
            } else {
                Write();
            }
        });
        io_.run();
        if (error_) {
            return *error_;
        }
        return std::move(parser_.get().body());
    }

private:
    using Plain = beast::tcp_stream;
    using Tls = beast::ssl_stream<beast::tcp_stream>;

    // Calls f with the stream, plain or TLS.
    template <typename F>
    void WithStream(F f) {
        if (auto* tls = std::get_if<Tls>(&stream_)) {
            f(*tls);
        } else {
            f(std::get<Plain>(stream_));
        }
    }

    beast::tcp_stream& Lowest() {
        if (auto* tls = std::get_if<Tls>(&stream_)) {
            return beast::get_lowest_layer(*tls);
        }
        return std::get<Plain>(stream_);
    }

    void Fail(beast::error_code, ErrorCode code = ErrorCode::UrlTimeout) {
        if (!error_) {
            error_ = code;
        }
        beast::error_code ignored;
        Lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        Lowest().close();
    }

    void Handshake(Tls& tls) {
        // The name for the server to choose its certificate by (never an address), and
        // for checking the certificate.
        beast::error_code notAddress;
        asio::ip::make_address(url_.host, notAddress);
        if (notAddress && SSL_set_tlsext_host_name(tls.native_handle(), url_.host.c_str()) != 1) {
            Fail({});
            return;
        }
        tls.set_verify_mode(asio::ssl::verify_peer);
        tls.set_verify_callback(asio::ssl::host_name_verification(url_.host));
        tls.async_handshake(asio::ssl::stream_base::client, [this](beast::error_code ec) {
            if (ec) {
                Fail(ec);
            } else {
                Write();
            }
        });
    }

    void Write() {
        request_.method(http::verb::get);
        request_.target(url_.target);
        request_.version(11);
        const bool defaultPort = url_.port == (url_.https ? 443 : 80);
        const std::string host =
            url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host;
        request_.set(http::field::host,
                     defaultPort ? host : host + ":" + std::to_string(url_.port));
        request_.set(http::field::user_agent, "pellavine-standin");
        request_.set(http::field::accept, "image/*");
        request_.keep_alive(false);
        WithStream([this](auto& s) {
            http::async_write(s, request_, [this](beast::error_code ec, std::size_t) {
                if (ec) {
                    Fail(ec);
                } else {
                    ReadHeader();
                }
            });
        });
    }

    void ReadHeader() {
        parser_.body_limit(maxBytes_);
        WithStream([this](auto& s) {
            http::async_read_header(s, buffer_, parser_,
                                    [this](beast::error_code ec, std::size_t) { OnHeader(ec); });
        });
    }

    void OnHeader(beast::error_code ec) {
        if (ec == http::error::body_limit) {
            Fail(ec, ErrorCode::UrlResponse);  // its Content-Length says too much
            return;
        }
        if (ec) {
            Fail(ec);
            return;
        }
        // Redirects are not followed: the picture must be where the client said.
        const unsigned status = parser_.get().result_int();
        if (status < 200 || status > 299) {
            Fail(ec, ErrorCode::UrlResponse);
            return;
        }
        WithStream([this](auto& s) {
            http::async_read(s, buffer_, parser_,
                             [this](beast::error_code bodyEc, std::size_t) { OnBody(bodyEc); });
        });
    }

    void OnBody(beast::error_code ec) {
        if (ec == http::error::body_limit) {
            Fail(ec, ErrorCode::UrlResponse);
            return;
        }
        // A body that ends with the connection may end without TLS's close_notify, as
        // many servers send it; the length is not known anyway.
        if (ec == asio::ssl::error::stream_truncated && parser_.need_eof()) {
            beast::error_code eofEc;
            parser_.put_eof(eofEc);
            ec = eofEc;
        }
        if (ec || !parser_.is_done()) {
            Fail(ec);
            return;
        }
        if (auto* tls = std::get_if<Tls>(&stream_)) {
            // The end announced with close_notify; the server's own is not awaited
            // (SSL_shutdown then completes once ours is sent): the picture is whole.
            SSL_set_shutdown(tls->native_handle(), SSL_RECEIVED_SHUTDOWN);
            tls->async_shutdown([this](beast::error_code) { Close(); });
        } else {
            Close();
        }
    }

    void Close() {
        beast::error_code ignored;
        Lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        Lowest().close();
    }

    const Url& url_;
    const Clock::time_point deadline_;
    const std::size_t maxBytes_;
    asio::io_context io_{1};
    std::variant<std::monostate, Plain, Tls> stream_;
    beast::flat_buffer buffer_;
    http::request<http::empty_body> request_;
    http::response_parser<http::string_body> parser_;
    std::optional<ErrorCode> error_;
};

}  // namespace

struct HttpFetcher::Tls {
    asio::ssl::context context{asio::ssl::context::tls_client};
};

HttpFetcher::HttpFetcher(const std::string& caFile) : tls_(std::make_unique<Tls>()) {
    SSL_CTX_set_min_proto_version(tls_->context.native_handle(), TLS1_2_VERSION);
    if (caFile.empty()) {
        tls_->context.set_default_verify_paths();
    } else {
        tls_->context.load_verify_file(caFile);
    }
}

HttpFetcher::~HttpFetcher() = default;

std::variant<std::string, ErrorCode> HttpFetcher::Fetch(const Url& url,
                                                        std::chrono::milliseconds timeout,
                                                        std::size_t maxBytes) {
    const auto deadline = Clock::now() + timeout;
    const auto endpoints = Resolve(url.host, url.port, deadline);
    if (!endpoints) {
        return ErrorCode::UrlTimeout;
    }
    Download download(url, deadline, maxBytes, url.https ? &tls_->context : nullptr);
    return download.Run(*endpoints);
}

}  // namespace standin
