// Every error of the recognition endpoints from a request made to cause it, and bad input
// that must never stop the service.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>
#include <atomic>
#include <filesystem>

#include "StandinHarness.h"
#include "support/RandomBytes.h"
#include "support/Timing.h"

namespace standintest {
namespace {

using pvtest::RandomBytes;

// Gives a valid PNG of exactly the size asked for, so that a refusal can only come from its
// dimensions: the table uses 200 x 14 and 4097 x 20.
std::string BlankPng(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return PngOf(image);
}

// Folds three outcomes into one number: -1 when no answer came, 0 when the JSON answer has no
// numeric error_code, as after a success, otherwise the code itself. A comparison with a positive
// code thus fails for a lost connection as well as for an unexpected success.
int ErrorCodeOf(const httplib::Result& res) {
    return res ? JsonOf(res->body).value("error_code").toInt(0) : -1;
}

// Plain HTTP on loopback that sends a header line every 100 ms for 30 s, then the demo
// picture: each packet comes well within any read time-out.
class TricklingServer {
public:
    TricklingServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        // Zeroing the address leaves sin_port at 0, so bind takes whatever port is free and tests
        // running side by side do not collide.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        const auto* any = reinterpret_cast<sockaddr*>(&addr);
        EXPECT_EQ(bind(listener_, any, len), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
        // Reads back the port that bind picked. It is in network byte order, hence ntohs before
        // Url can print it.
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, because Serve uses listener_ from its first step on.
        thread_ = std::thread([this] { Serve(); });
    }
    // The order matters: stop_ ends the loops in Serve, join waits until the thread has left them,
    // and only then is the listener closed. Closed earlier, its descriptor number could be reused
    // while Serve still polls it. Serve looks at stop_ about every 100 ms, while waiting for a
    // client and between two header lines alike.
    ~TricklingServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/demo.png"; }

private:
    // MSG_NOSIGNAL turns a write to a client that has hung up into an error return instead of a
    // SIGPIPE that would end the test process. A partly sent text also counts as failure, which
    // makes Serve give up on the connection.
    bool Send(int fd, const std::string& text) {
        return send(fd, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }
    // Handles one connection at a time and answers without reading the request, so the path in Url
    // has no influence on what is sent.
    void Serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // The wait is cut into 100 ms slices because a blocking accept would not notice stop_
            // and the destructor would hang in join.
            if (poll(&p, 1, 100) != 1) {
                continue;
            }
            const int fd = accept(listener_, nullptr, nullptr);
            bool open = Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n");
            // 300 lines at 100 ms make the 30 s. A client that keeps to the 1500 ms set in the
            // test leaves after some 15 lines; a later Send then fails and ends the loop early.
            for (int i = 0; i < 300 && open && !stop_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                open = Send(fd, "X-Pad-" + std::to_string(i) + ": x\r\n");
            }
            // The blank line that ends the header is sent here at the earliest. A client without
            // an overall deadline would then get a correct picture, so the test would see a
            // success instead of 282112.
            if (open) {
                Send(fd, "Content-Length: " + std::to_string(DemoPng().size()) + "\r\n\r\n" +
                             DemoPng());
            }
            close(fd);
        }
    }
    int listener_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it on one thread while Serve reads it on another.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One row of the table: kind and body go to Recognize, code and message must equal error_code and
// error_msg exactly, and name marks the row in a failure report.
struct ErrorCase {
    std::string name;
    std::string kind;
    std::string body;
    int code;
    std::string message;
};

// Shows that the service still does real work after bad input, by having the demo picture read
// with the token already in use. The ASSERT leaves this helper but not the calling test.
void ExpectServedNormally(Harness& h, const std::string& token) {
    const auto res = h.Recognize("general_basic", "image=" + ImageParam(DemoPng()), token);
    ASSERT_TRUE(res);
    EXPECT_TRUE(WordsOf(JsonOf(res->body)).contains("Hello Pellavine OCR")) << res->body;
}

// All rows share one service and one token, so a request that stopped the service would also fail
// the rows after it.
TEST(StandinErrors, EachErrorCodeFromARequestThatCausesIt) {
    PictureServer pictures;
    TricklingServer trickling;
    HarnessOptions options;
    // Keeps the slow-download cases short: both the /slow picture and the trickling server have to
    // outlast 1.5 s to be cut off.
    options.urlTimeout = std::chrono::milliseconds(1500);
    Harness h(options);
    const std::string token = h.NewToken();
    // A good picture, so a row that appends a wrong option to it can be refused for that option
    // alone.
    const std::string demo = "image=" + ImageParam(DemoPng());
    const std::string png = DemoPng();
    // Sizes sit just past a bound: 4194305 is 4 x 1024 x 1024 + 1, and 1024 letters after the
    // address make the url longer than 1024 bytes whatever port it contains. The rows with a
    // signature keep the first bytes of a real format, for PNG its 8-byte signature, so a look at
    // those bytes alone would accept them and the decoder has to find the damage.
    const std::vector<ErrorCase> cases = {
        {"unknown kind", "nope", demo, 3, "Unsupported openapi method"},
        {"kind in another letter case", "GENERAL_BASIC", demo, 3, "Unsupported openapi method"},
        {"unknown language", "general_basic", demo + "&language_type=XYZ", 216100, "invalid param"},
        {"identity card side left", "idcard", demo + "&id_card_side=left", 216100, "invalid param"},
        {"flag neither true nor false", "general", demo + "&probability=yes", 216100,
         "invalid param"},
        {"granularity medium", "general", demo + "&recognize_granularity=medium", 216100,
         "invalid param"},
        {"words type letters", "handwriting", demo + "&words_type=letter", 216100, "invalid param"},
        {"no image and no url", "general_basic", "language_type=ENG", 216101, "not enough param"},
        {"identity card without side", "idcard", demo, 216101, "not enough param"},
        {"image not Base64", "general_basic", "image=%%%not*base64", 216201, "image format error"},
        {"text instead of a picture", "general_basic", "image=" + ImageParam("hello, world"),
         216201, "image format error"},
        {"GIF picture", "general_basic", "image=" + ImageParam("GIF89a" + RandomBytes(200, 1)),
         216201, "image format error"},
        {"truncated PNG", "general_basic", "image=" + ImageParam(png.substr(0, png.size() / 2)),
         216201, "image format error"},
        {"PNG signature then noise", "general_basic",
         "image=" + ImageParam(png.substr(0, 8) + RandomBytes(4000, 2)), 216201,
         "image format error"},
        {"JPEG signature then noise", "general_basic",
         "image=" + ImageParam("\xFF\xD8\xFF" + RandomBytes(4000, 3)), 216201,
         "image format error"},
        {"BMP signature then noise", "general_basic",
         "image=" + ImageParam("BM" + RandomBytes(4000, 4)), 216201, "image format error"},
        {"image value over 4 MiB", "general_basic", "image=" + std::string(4194305, 'A'), 216202,
         "image size error"},
        {"picture 14 pixels high", "general_basic", "image=" + ImageParam(BlankPng(200, 14)),
         216202, "image size error"},
        {"picture 4097 pixels wide", "general_basic", "image=" + ImageParam(BlankPng(4097, 20)),
         216202, "image size error"},
        {"url with another scheme", "general_basic", "url=ftp://127.0.0.1/demo.png", 282111,
         "url format illegal"},
        {"url without host", "general_basic", "url=http:///demo.png", 282111, "url format illegal"},
        {"url over 1024 bytes", "general_basic",
         "url=" + pictures.Url("/demo.png?") + std::string(1024, 'a'), 282111,
         "url format illegal"},
        {"url too slow", "general_basic", "url=" + pictures.Url("/slow"), 282112,
         "url download timeout"},
        {"url refusing connections", "general_basic", "url=http://127.0.0.1:1/demo.png", 282112,
         "url download timeout"},
        {"url answering 404", "general_basic", "url=" + pictures.Url("/missing"), 282113,
         "url response invalid"},
        {"url answering over 4 MiB", "general_basic", "url=" + pictures.Url("/huge"), 282113,
         "url response invalid"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto res = h.Recognize(c.kind, c.body, token);
        // ASSERT rather than EXPECT, since the lines below dereference res.
        ASSERT_TRUE(res);
        // Errors of these endpoints travel with HTTP status 200; the failure shows in the body
        // alone.
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json;charset=utf-8");
        const QJsonObject answer = JsonOf(res->body);
        EXPECT_EQ(answer.value("error_code").toInt(), c.code) << res->body;
        EXPECT_EQ(answer.value("error_msg").toString().toStdString(), c.message);
        // QJsonObject gives its keys sorted, so this comparison pins the full set of fields: an
        // extra one, such as words_result beside the error, fails it too.
        EXPECT_EQ(answer.keys(), QStringList({"error_code", "error_msg", "log_id"}));
    }
    // Posted directly because this request has to go without the access_token parameter.
    const auto noToken = h.Client()->Post("/rest/2.0/ocr/v1/general_basic", demo,
                                          "application/x-www-form-urlencoded");
    EXPECT_EQ(ErrorCodeOf(noToken), 110);
    // One letter added to a good token must be enough to make it invalid.
    EXPECT_EQ(ErrorCodeOf(h.Recognize("general_basic", demo, token + "x")), 110);

    // The deadline holds however slowly the picture's server spreads out its answer.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorCodeOf(h.Recognize("general_basic", "url=" + trickling.Url(), token)), 282112);
    // 10 s lies well above the 1.5 s deadline, which leaves room for a slow machine, and well
    // below the 30 s of trickling, which a time-out counted per read would sit through.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Two kinds of trouble with models must stay apart: kor has no file at all and gives 216102, while
// eng has a file that no engine can load and gives 282000. The working model is asked last, so
// that a failed load has had its chance to do harm.
TEST(StandinErrors, MissingModelsAreNotSupportedAndEngineFailuresAreInternalErrors) {
    // Models: chi_sim and osd as installed, eng present but not a model at all.
    pvtest::TempDir tessdata;
    for (const char* lang : {"chi_sim", "osd"}) {
        std::filesystem::create_symlink(
            std::filesystem::path(standin::kDefaultTessdata) / (std::string(lang) + ".traineddata"),
            tessdata / (std::string(lang) + ".traineddata"));
    }
    // The file exists under the right name, so ENG gets further than KOR does and fails in the
    // engine.
    tessdata.Write("eng.traineddata", "not a model");
    // The harness gets a plain pointer to this recognizer. Declared before h, it is destroyed
    // after it and stays valid for as long as the service runs.
    standin::TesseractRecognizer recognizer(tessdata.path().string());
    HarnessOptions options;
    options.recognizer = &recognizer;
    Harness h(options);
    const std::string token = h.NewToken();
    const std::string demo = "image=" + ImageParam(DemoPng());

    const auto korean = h.Recognize("general_basic", demo + "&language_type=KOR", token);
    ASSERT_TRUE(korean);
    EXPECT_EQ(ErrorCodeOf(korean), 216102);
    EXPECT_EQ(JsonOf(korean->body).value("error_msg").toString(), "service not support");
    const auto broken = h.Recognize("general_basic", demo + "&language_type=ENG", token);
    ASSERT_TRUE(broken);
    EXPECT_EQ(ErrorCodeOf(broken), 282000);
    EXPECT_EQ(JsonOf(broken->body).value("error_msg").toString(), "internal error");

    // The service goes on with the models that work.
    const auto chinese = h.Recognize("general_basic", demo, token);
    ASSERT_TRUE(chinese);
    EXPECT_TRUE(WordsOf(JsonOf(chinese->body)).contains("欢迎使用文字识别")) << chinese->body;
}

TEST(StandinErrors, MalformedBodiesGetTheirErrorAndTheServiceGoesOn) {
    struct Case {
        std::string name;
        std::string body;
        int code;
    };
    const std::string png = DemoPng();
    // The row with control bytes passes the length 10, 6 for image= and 4 for the bytes after it,
    // because the NUL would otherwise end the string after 7. The two rows of random bytes differ
    // in what they reach: as a whole body they hold no image parameter (216101), while as a Base64
    // value they decode well but are no picture (216201).
    const std::vector<Case> cases = {
        {"only separators", "&&&", 216101},
        {"lone equals sign", "=", 216101},
        {"name without value", "image", 216101},
        {"zero-byte picture", "image=" + ImageParam(""), 216101},
        {"lone percent sign", "image=%", 216201},
        {"broken escapes", "%zz=1&image=%G0%4", 216201},
        {"control bytes and NULs", std::string("image=\x01\x00\xff\x7f", 10), 216201},
        {"random bytes", RandomBytes(1 << 20, 5), 216101},
        {"random bytes as the picture", "image=" + ImageParam(RandomBytes(1 << 16, 6)), 216201},
        {"picture bytes unencoded", "image=" + png, 216201},
    };
    Harness h;
    const std::string token = h.NewToken();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorCodeOf(h.Recognize("general_basic", c.body, token)), c.code);
        // The same body a second time: whatever the first one did to the service must not change
        // the answer.
        EXPECT_EQ(ErrorCodeOf(h.Recognize("general_basic", c.body, token)), c.code);
    }
    ExpectServedNormally(h, token);
}

TEST(StandinErrors, BodiesOver10MiBAreRefusedWithoutBeingRead) {
    Harness h;
    const std::string token = h.NewToken();
    // Only the headers are sent: an answer proves that the server did not wait for the
    // 12 MiB announced, and the closed connection that the rest would not be read.
    const std::string answer = RawTlsExchange(
        h.Port(),
        "POST /rest/2.0/ocr/v1/general_basic?access_token=" + token +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
            "application/x-www-form-urlencoded\r\nContent-Length: 12582912\r\n\r\nimage=");
    // rfind with position 0 finds a match at the very start or none, so this checks how the answer
    // begins. Unlike the errors above, this one has a status of its own, 413, besides the code in
    // the body. The announced 12582912 bytes are 12 x 1024 x 1024.
    EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("\"error_code\":216202"), std::string::npos) << answer;

    // A chunked body has no length to check first: it is cut off once past the limit.
    std::size_t sent = 0;
    // With a content provider and no length, httplib sends the body chunked.
    const auto chunked = h.Client()->Post(
        "/rest/2.0/ocr/v1/general_basic?access_token=" + token,
        [&](std::size_t, httplib::DataSink& sink) {
            const std::string block(1 << 20, 'A');
            // Twelve blocks of 1 MiB are offered, 2 MiB more than the limit, so the service has to
            // stop reading before the end comes.
            if (sent >= (12u << 20)) {
                sink.done();
                return true;
            }
            sent += block.size();
            // Returning the result of write ends the upload as soon as the service has closed the
            // connection.
            return sink.write(block.data(), block.size());
        },
        "application/x-www-form-urlencoded");
    // No answer is accepted as well: the service may close while the client is still writing, and
    // the 413 can then be lost. If one arrives, it must be the right one.
    if (chunked) {
        EXPECT_EQ(chunked->status, 413);
    }
    ExpectServedNormally(h, token);
}

TEST(StandinErrors, BodiesBeingReceivedAreBoundedAcrossConnections) {
    HarnessOptions options;
    // The bound for all connections together: 1 MiB, or 1024 KiB. One body of 600 KiB fits, a
    // second does not.
    options.server.bodyMemory = 1 << 20;
    Harness h(options);
    const std::string token = h.NewToken();
    // Left without its closing blank line, so that the caller can add the length or the transfer
    // encoding.
    const std::string head = "POST /rest/2.0/ocr/v1/general_basic?access_token=" + token +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                             "application/x-www-form-urlencoded\r\n";
    // A header that announces a body and waits for 100 Continue before sending it.
    auto announce = [&](TlsConnection& c, std::size_t length) {
        c.Send(head + "Expect: 100-continue\r\nContent-Length: " + std::to_string(length) +
               "\r\n\r\n");
        // The first answer decides: 100 means that the announced length was granted, anything else
        // is the refusal. No byte of the body has been sent at this point.
        return c.Read();
    };
    auto errorCode = [](const TlsConnection::Response& r) {
        return JsonOf(r.body).value("error_code").toInt();
    };

    // A client that sends all of its 600 KiB but the last bytes and stays.
    auto unfinished = std::make_unique<TlsConnection>(h.Port());
    ASSERT_EQ(announce(*unfinished, 600 << 10).status, 100);
    // One byte short of the announced 614400, so the service has to keep waiting and the share
    // stays taken.
    ASSERT_TRUE(unfinished->Send(std::string((600 << 10) - 1, 'A')));

    {
        SCOPED_TRACE("a second such body: refused at once, without reading it");
        TlsConnection second(h.Port());
        // 600 KiB held and 600 announced make 1200, above the 1024 allowed.
        const TlsConnection::Response refused = announce(second, 600 << 10);
        EXPECT_EQ(refused.status, 200) << refused.header;
        EXPECT_EQ(errorCode(refused), 18);
        // Status 0 stands for no further answer, which is how the test sees that the connection
        // was closed.
        EXPECT_EQ(second.Read().status, 0) << "the connection stays open";
    }
    {
        SCOPED_TRACE("a chunked body, whose length nobody announced: refused once past it");
        TlsConnection chunked(h.Port());
        chunked.Send(head + "Transfer-Encoding: chunked\r\n\r\n");
        const std::string piece(64 << 10, 'B');
        // 424 KiB are left beside the first body, so the seventh piece of 64 KiB (448 in sum) goes
        // past the bound and the twelve leave a wide margin.
        for (int i = 0; i < 12; ++i) {
            // 10000 is the chunk size in hexadecimal, 65536 bytes. Results of Send are ignored
            // because the service may close the connection half-way.
            chunked.Send("10000\r\n" + piece + "\r\n");
        }
        chunked.Send("0\r\n\r\n");
        // The answer, unless the close overtook it.
        const TlsConnection::Response refused = chunked.Read();
        if (refused.status != 0) {
            EXPECT_EQ(errorCode(refused), 18) << refused.body;
        }
        EXPECT_EQ(chunked.Read().status, 0) << "the connection stays open";
    }

    // Once the first client is gone, its share is free again: the whole bound at once.
    unfinished.reset();
    bool taken = false;
    // Retried for up to 2 s, stretched on slow builds, because the service learns of the closed
    // connection in its own time.
    for (const auto end =
             std::chrono::steady_clock::now() + pvtest::Scaled(std::chrono::seconds(2));
         !taken && std::chrono::steady_clock::now() < end;) {
        TlsConnection again(h.Port());
        // Asks for exactly the full 1 MiB, which is granted only if nothing of the first share is
        // still counted. The next attempt needs a new connection, since a refusal closes the old
        // one.
        taken = announce(again, 1 << 20).status == 100;
    }
    EXPECT_TRUE(taken);
    ExpectServedNormally(h, token);
}

TEST(StandinErrors, TransferEncodingsButPlainChunkedAreRefusedAndTheConnectionClosed) {
    Harness h;
    const std::string token = h.NewToken();
    struct Case {
        const char* name;
        std::string path;
        // Complete header lines with their line ends, placed just before the blank line.
        std::string fields;
    };
    const std::string ocr = "/rest/2.0/ocr/v1/general_basic?access_token=" + token;
    // Covers chunked that is not the last coding, missing, preceded by another or repeated, and a
    // list split over two fields, which HTTP reads as one list. The last row shows that the rule
    // is not tied to the recognition endpoints.
    const std::vector<Case> cases = {
        {"chunked, identity", ocr, "Transfer-Encoding: chunked, identity\r\n"},
        {"identity", ocr, "Transfer-Encoding: identity\r\n"},
        {"gzip, chunked", ocr, "Transfer-Encoding: gzip, chunked\r\n"},
        {"chunked twice in one field", ocr, "Transfer-Encoding: chunked, chunked\r\n"},
        {"identity, then chunked in a second field", ocr,
         "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n"},
        {"chunked, identity on the token endpoint", "/oauth/2.0/token",
         "Transfer-Encoding: chunked, identity\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsConnection connection(h.Port());
        // A chunked body that, read as the next request, would be a request of its own.
        ASSERT_TRUE(connection.Send("POST " + c.path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                    "application/x-www-form-urlencoded\r\n" +
                                    c.fields + "\r\n7\r\nimage=x\r\n0\r\n\r\n"));
        const TlsConnection::Response answer = connection.Read();
        EXPECT_EQ(answer.status, 400) << answer.header << answer.body;
        // The leftover bytes are the chunk size 7, the 7 bytes image=x and the closing chunk. A
        // service that kept the connection would take them for the start of another request and
        // answer again.
        EXPECT_EQ(connection.Read().status, 0) << "a second answer came";
    }
    ExpectServedNormally(h, token);
}

}  // namespace
}  // namespace standintest
