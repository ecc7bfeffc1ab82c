#pragma once
// The stand-in in-process on a loopback port, with certificates made by
// scripts/make-demo-cert, pictures rendered with Qt and a plain-HTTP picture server.

#include <httplib.h>

#include <QImage>
#include <QJsonObject>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "standin/engine/TesseractRecognizer.h"
#include "standin/server/HttpFetcher.h"
#include "standin/server/HttpsServer.h"
#include "standin/service/Service.h"
#include "support/TempDir.h"

namespace standintest {

struct Certs {
    std::filesystem::path ca, cert, key;
};
// Made once per process into a temporary folder.
const Certs& TestCerts();

// PNG bytes of lines rendered black on white; the demo picture's lines by default.
std::string PngOf(const QImage& image);
std::string TextPng(const QStringList& lines, int pixelSize = 40);
const std::string& DemoPng();
// The demo picture turned clockwise by quarters × 90°.
std::string TurnedDemoPng(int quarters);

// The request value of picture bytes as clients send it: Base64, with "+", "/" and "="
// percent-encoded.
std::string ImageParam(std::string_view bytes);

// One recogniser per process, with the default language loaded.
standin::TesseractRecognizer& SharedRecognizer();

const std::string kApiKey = "demo-api-key";
const std::string kSecretKey = "demo-secret+key&=";

struct HarnessOptions {
    standin::Recognizer* recognizer = nullptr;  // nullptr: SharedRecognizer()
    std::chrono::seconds tokenLifetime{2592000};
    std::chrono::milliseconds urlTimeout{10000};
    std::function<std::chrono::system_clock::time_point()> clock;  // empty: the real clock
    standin::ServerOptions server;
};

class Harness {
public:
    explicit Harness(HarnessOptions options = {});
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    int Port() const { return port_; }
    // A client that verifies the server against the test authority.
    std::unique_ptr<httplib::SSLClient> Client() const;
    // A fresh access token; fails the test when none comes.
    std::string NewToken();
    // POSTs body to the recognition endpoint of kind with token.
    httplib::Result Recognize(std::string_view kind, const std::string& body,
                              const std::string& token);
    std::vector<std::string> Log() const;

private:
    standin::HttpFetcher fetcher_;
    std::unique_ptr<standin::Service> service_;
    std::unique_ptr<standin::HttpsServer> server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex logMutex_;
    std::vector<std::string> log_;
};

// Plain HTTP on loopback, for pictures given by URL:
//   /demo.png the demo picture, /missing 404, /huge 5 MiB of PNG-looking bytes,
//   /slow the demo picture after 3 s, /gate the demo picture once Open() is called.
class PictureServer {
public:
    PictureServer();
    ~PictureServer();
    std::string Url(std::string_view path) const;
    // Blocks until a request for /gate has arrived.
    void WaitForGateRequest();
    void Open();

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cond_;
    bool gateRequested_ = false;
    bool gateOpen_ = false;
};

// Sends request as raw bytes over TLS (verifying the server against the test authority)
// and returns everything the server sends until it closes the connection.
std::string RawTlsExchange(int port, const std::string& request);

// One TLS connection (verifying the server against the test authority) on which a test
// sends raw bytes and reads answers one by one.
class TlsConnection {
public:
    explicit TlsConnection(int port);
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    bool Send(std::string_view bytes);
    struct Response {
        int status = 0;      // 0: none came
        std::string header;  // the status line and the header fields, as sent
        std::string body;
    };
    // The next answer, interim ones (100 Continue) included; its body by Content-Length.
    Response Read();
    // Whether the server ends the connection with TLS's close_notify, sending nothing more.
    bool EndsWithCloseNotify();

private:
    bool Fill();  // reads more into buffer_

    int fd_ = -1;
    struct Tls;
    std::unique_ptr<Tls> tls_;
    std::string buffer_;
};

// The answer's JSON object; a failed expectation for anything else.
QJsonObject JsonOf(const std::string& body);
// The text of every line of words_result.
QStringList WordsOf(const QJsonObject& answer);
// Every line's text joined by "\n".
std::string AllWords(const QJsonObject& answer);

}  // namespace standintest
