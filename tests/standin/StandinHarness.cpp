/*
 * Runs standin::Service behind a real HTTPS port on loopback, inside the test process, and gives
 * tests what they need to talk to it. A Harness builds the service, then the server on top of it,
 * binds a port and serves from a thread of its own until it is destroyed; its clients trust the
 * authority that TestCerts creates. PictureServer offers pictures over plain HTTP, with a gate
 * that holds a request until the test lets it go. RawTlsExchange and TlsConnection work below the
 * HTTP client, on the bytes themselves. Certificates, recognizer and demo picture are made once
 * and shared by the whole process.
 */
#include "StandinHarness.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTransform>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "standin/pictures/DemoPicture.h"

namespace standintest {

// The script runs on the first call only. The directory is declared before the certificates
// because the lambda writes into it, and being static it keeps the files until the process ends.
// When the script fails the exception leaves certs uninitialised, so the next call tries again.
const Certs& TestCerts() {
    static const pvtest::TempDir dir;
    static const Certs certs = [] {
        // Built up in place: GCC 12 misjudges the bounds of a temporary made from a literal.
        std::string command = STANDIN_SOURCE_DIR;
        // The single quotes keep a path with blanks in one argument.
        command += "/scripts/make-demo-cert '";
        command += dir.path().string();
        command += "'";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("scripts/make-demo-cert failed");
        }
        return Certs{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
    }();
    return certs;
}

std::string PngOf(const QImage& image) {
    const QByteArray bytes = standin::PngBytes(image);
    return bytes.toStdString();
}

std::string TextPng(const QStringList& lines, int pixelSize) {
    return PngOf(standin::RenderTextPicture(lines, pixelSize));
}

const std::string& DemoPng() {
    static const std::string png = PngOf(standin::RenderDemoPicture());
    return png;
}

// Turns clockwise by quarters of 90 degrees; an odd number swaps width and height.
std::string TurnedDemoPng(int quarters) {
    return PngOf(standin::RenderDemoPicture().transformed(QTransform().rotate(90 * quarters)));
}

// Base64 for a form body. There a plus sign would be read as a blank, so the three characters
// outside letters and digits are percent-encoded: the bytes FB FF give +/8= and leave as
// %2B%2F8%3D.
std::string ImageParam(std::string_view bytes) {
    const QByteArray base64 =
        QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
    std::string out;
    for (const char c : base64) {
        switch (c) {
            case '+':
                out += "%2B";
                break;
            case '/':
                out += "%2F";
                break;
            case '=':
                out += "%3D";
                break;
            default:
                out += c;
        }
    }
    return out;
}

standin::TesseractRecognizer& SharedRecognizer() {
    static standin::TesseractRecognizer recognizer;
    // The comma expression makes Warm run once, as part of initialising a static, before any
    // caller gets the reference.
    static const bool warmed = (recognizer.Warm("chi_sim+eng"), true);
    (void)warmed;
    return recognizer;
}

Harness::Harness(HarnessOptions options) {
    standin::ServiceConfig config;
    config.apiKey = kApiKey;
    config.secretKey = kSecretKey;
    config.tokenLifetime = options.tokenLifetime;
    config.urlTimeout = options.urlTimeout;
    // Without a clock in the options the config keeps its default.
    if (options.clock) {
        config.clock = options.clock;
    }
    // The shared recognizer is created only when the options bring none, so a test with its own
    // does not start it here.
    standin::Recognizer& recognizer =
        options.recognizer != nullptr ? *options.recognizer : SharedRecognizer();
    service_ = std::make_unique<standin::Service>(config, recognizer, fetcher_);
    const Certs& certs = TestCerts();
    server_ = std::make_unique<standin::HttpsServer>(
        *service_, certs.cert.string(), certs.key.string(),
        [this](const std::string& line) {
            // Lines may arrive while a test reads the log, so this and Log take the same mutex.
            const std::lock_guard lock(logMutex_);
            log_.push_back(line);
        },
        options.server);
    // Port 0 lets the system pick a free one, so harnesses can run side by side. Binding comes
    // before the thread starts, so port_ is set once the constructor returns.
    port_ = server_->Bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_->Run(); });
}

// Stop makes Run return, and the join must follow before the members go: destroying a thread that
// is still joinable ends the process.
Harness::~Harness() {
    server_->Stop();
    thread_.join();
}

std::unique_ptr<httplib::SSLClient> Harness::Client() const {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
    client->set_ca_cert_path(TestCerts().ca.c_str());
    client->enable_server_certificate_verification(true);
    client->set_read_timeout(std::chrono::seconds(120));
    // As libcurl, the real client, does.
    client->set_tcp_nodelay(true);
    return client;
}

// The secret is written already percent-encoded, since a bare & would end the field, and must be
// changed together with kSecretKey.
std::string Harness::NewToken() {
    const auto res = Client()->Post("/oauth/2.0/token",
                                    "grant_type=client_credentials&client_id=" + kApiKey +
                                        "&client_secret=demo-secret%2Bkey%26%3D",
                                    "application/x-www-form-urlencoded");
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : httplib::to_string(res.error()));
    // EXPECT does not stop the test, so a request that got no response has to leave here before
    // res is dereferenced.
    if (!res) {
        return {};
    }
    return JsonOf(res->body).value("access_token").toString().toStdString();
}

// Body and token are sent as they are, so picture data must have gone through ImageParam first.
httplib::Result Harness::Recognize(std::string_view kind, const std::string& body,
                                   const std::string& token) {
    return Client()->Post("/rest/2.0/ocr/v1/" + std::string(kind) + "?access_token=" + token, body,
                          "application/x-www-form-urlencoded");
}

std::vector<std::string> Harness::Log() const {
    const std::lock_guard lock(logMutex_);
    return log_;
}

PictureServer::PictureServer() {
    server_.Get("/demo.png", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(DemoPng(), "image/png");
    });
    server_.Get("/missing",
                [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // The demo picture followed by 5 MiB of zeros, so the body is larger than 5 MiB while it still
    // begins as a PNG.
    server_.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(DemoPng() + std::string(5 * 1024 * 1024, '\0'), "image/png");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        res.set_content(DemoPng(), "image/png");
    });
    // Reports that the request has come, then waits for Open. The wait releases the mutex, without
    // which Open could not set its flag. The gate stays open afterwards, so later requests pass at
    // once.
    server_.Get("/gate", [this](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        gateRequested_ = true;
        cond_.notify_all();
        cond_.wait(lock, [this] { return gateOpen_; });
        res.set_content(DemoPng(), "image/png");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound means listening: connections wait in the backlog until the loop runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

// Open comes first: a handler still waiting at the gate would never return, and the join would
// hang.
PictureServer::~PictureServer() {
    Open();
    server_.stop();
    thread_.join();
}

std::string PictureServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// The flag is kept, so a request that came before this call is not missed.
void PictureServer::WaitForGateRequest() {
    std::unique_lock lock(mutex_);
    cond_.wait(lock, [this] { return gateRequested_; });
}

void PictureServer::Open() {
    const std::lock_guard lock(mutex_);
    gateOpen_ = true;
    cond_.notify_all();
}

// Sends the bytes unchanged and returns all that comes back, header included, until the peer
// closes or stays silent for 20 seconds. A failed handshake gives an empty string, a failed TCP
// connection the text below.
std::string RawTlsExchange(int port, const std::string& request) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free);
    SSL_CTX_load_verify_locations(ctx.get(), TestCerts().ca.c_str(), nullptr);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return "connect failed";
    }
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    std::string received;
    if (SSL_connect(ssl.get()) == 1 &&
        SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) > 0) {
        char buf[4096];
        int n = 0;
        while ((n = SSL_read(ssl.get(), buf, sizeof buf)) > 0) {
            received.append(buf, static_cast<std::size_t>(n));
        }
    }
    // SSL_set_fd leaves the descriptor to the caller, so it is closed here, after the SSL object
    // that uses it is gone.
    ssl.reset();
    close(fd);
    return received;
}

// ok turns true once the handshake succeeds, and the first failed Send turns it false for good.
struct TlsConnection::Tls {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx{SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free};
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl{nullptr, SSL_free};
    bool ok = false;
};

// A failed connection does not throw: ok stays false and ssl null, and the other methods test ok
// before they touch ssl.
TlsConnection::TlsConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)), tls_(new Tls) {
    SSL_CTX_load_verify_locations(tls_->ctx.get(), TestCerts().ca.c_str(), nullptr);
    SSL_CTX_set_verify(tls_->ctx.get(), SSL_VERIFY_PEER, nullptr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return;
    }
    tls_->ssl.reset(SSL_new(tls_->ctx.get()));
    SSL_set_fd(tls_->ssl.get(), fd_);
    tls_->ok = SSL_connect(tls_->ssl.get()) == 1;
}

TlsConnection::~TlsConnection() {
    tls_.reset();
    close(fd_);
}

bool TlsConnection::Send(std::string_view bytes) {
    tls_->ok =
        tls_->ok && SSL_write(tls_->ssl.get(), bytes.data(), static_cast<int>(bytes.size())) ==
                        static_cast<int>(bytes.size());
    return tls_->ok;
}

// Adds one read to buffer_. Close, error and 30 seconds of silence all give false.
bool TlsConnection::Fill() {
    if (!tls_->ok) {
        return false;
    }
    char buf[4096];
    const int n = SSL_read(tls_->ssl.get(), buf, sizeof buf);
    if (n <= 0) {
        return false;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
}

// Takes one response off the stream; bytes beyond it stay in buffer_ for the next call. If the
// connection ends before the blank line, an untouched Response comes back.
TlsConnection::Response TlsConnection::Read() {
    Response response;
    std::size_t end = 0;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!Fill()) {
            return response;
        }
    }
    // The last field keeps its CR LF, while the erase below also drops the blank line.
    response.header = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    if (response.header.size() > 12) {
        // In HTTP/1.1 200 the status starts at index 9.
        response.status = std::atoi(response.header.c_str() + 9);
    }
    std::string lower = response.header;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t field = lower.find("\r\ncontent-length:");
    // 17 is the length of the searched text, CR LF included. Without the field the length is 0 and
    // the body empty.
    const std::size_t length =
        field == std::string::npos ? 0 : std::strtoul(lower.c_str() + field + 17, nullptr, 10);
    // If the stream ends early, the body is shorter than announced.
    while (buffer_.size() < length && Fill()) {
    }
    response.body = buffer_.substr(0, length);
    buffer_.erase(0, std::min(length, buffer_.size()));
    return response;
}

// True only for a proper TLS close_notify with nothing unread before it. A bare TCP close or a
// timeout gives another error code, and arriving data gives false.
bool TlsConnection::EndsWithCloseNotify() {
    if (!buffer_.empty() || !tls_->ok) {
        return false;
    }
    char buf[256];
    const int n = SSL_read(tls_->ssl.get(), buf, sizeof buf);
    return n <= 0 && SSL_get_error(tls_->ssl.get(), n) == SSL_ERROR_ZERO_RETURN;
}

// A body that is no JSON object fails the test but still returns an empty object, so callers can
// go on reading values from it.
QJsonObject JsonOf(const std::string& body) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    EXPECT_TRUE(doc.isObject()) << "not a JSON object: " << body;
    return doc.object();
}

// An entry without words gives an empty string and keeps its place; an answer without words_result
// gives an empty list.
QStringList WordsOf(const QJsonObject& answer) {
    QStringList words;
    for (const QJsonValue& line : answer.value("words_result").toArray()) {
        words << line.toObject().value("words").toString();
    }
    return words;
}

std::string AllWords(const QJsonObject& answer) {
    return WordsOf(answer).join('\n').toStdString();
}

}  // namespace standintest
