// The HTTPS client layer against real local servers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/HttpsClient.h"
#include "support/HttpsFixture.h"
#include "support/TempDir.h"

namespace {

using pvtest::CannedAnswer;
using pvtest::HttpsServer;
using pvtest::ServerCert;
using testing::ElementsAre;
using testing::HasSubstr;

// The bytes of a literal, zero bytes included.
template <std::size_t N>
std::string Bytes(const char (&s)[N]) {
    // N counts the zero that ends the literal, so N - 1 drops it: Bytes("a\0b") has N = 4 and
    // gives 3 bytes, where a string built from the bare pointer would stop after "a".
    return std::string(s, N - 1);
}

// GoogleTest builds a new fixture object for each test, so each one has its own temporary folder
// and authority file.
class HttpsClientTest : public testing::Test {
protected:
    // Returned by value, so a test can change its copy without touching the next. The limits of
    // 5000 ms make a hang end as a failure.
    https::Options Trusting() const {
        https::Options o;
        o.caFile = ca_.string();
        o.connectTimeoutMs = 5000;
        o.readTimeoutMs = 5000;
        return o;
    }

    // dir_ has to stay declared before ca_: members are initialised in this order, and WriteTestCa
    // needs the folder's path.
    pvtest::TempDir dir_;
    std::filesystem::path ca_ = pvtest::WriteTestCa(dir_.path());
};

TEST_F(HttpsClientTest, RequestArrivesExactlyAsGiven) {
    struct Case {
        const char* name;
        std::string contentType;
        std::string body;
    };
    const std::string big(3 * 1024 * 1024, 'A');
    const Case cases[] = {
        {"form body", "application/x-www-form-urlencoded",
         Bytes("a=1&b=%2B+x&raw=\xE4\xB8\xAD\0end")},
        {"no content type", "", "grant_type=client_credentials&client_id=k"},
        {"large body", "application/x-www-form-urlencoded", "image=" + big},
        {"empty body", "application/x-www-form-urlencoded", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so the list of requests holds this case's request alone.
        HttpsServer server;
        auto options = Trusting();
        options.contentType = c.contentType;
        const auto response =
            https::Post(server.Url("/rest/2.0/ocr/v1/general_basic?access_token=24.a%2Fb+c=="),
                        c.body, options);
        EXPECT_EQ(response.status, 200);

        const auto received = server.Requests();
        ASSERT_EQ(received.size(), 1u);
        const auto& r = received[0];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/rest/2.0/ocr/v1/general_basic?access_token=24.a%2Fb+c==");
        EXPECT_EQ(r.version, "HTTP/1.1");
        // Asked apart from the value, since an absent header also reads as "". libcurl adds a form
        // content type to a POST by default, and that must not slip in when the caller gave none.
        EXPECT_EQ(r.HasHeader("Content-Type"), !c.contentType.empty());
        EXPECT_EQ(r.Header("Content-Type"), c.contentType);
        // libcurl may add "Expect: 100-continue" to a large POST and wait for the server's
        // go-ahead; the 3 MiB body is the case that would show it.
        EXPECT_FALSE(r.HasHeader("Expect"));
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.body.size()));
        // EXPECT_EQ would print both bodies on a failure, megabytes of them; only the length is
        // printed here.
        EXPECT_TRUE(r.body == c.body) << "body of " << r.body.size() << " bytes differs";
    }
}

TEST_F(HttpsClientTest, AnswerIsReturnedAsReceived) {
    HttpsServer server;
    CannedAnswer answer;
    answer.body = Bytes("\xFF\xFE{\"a\":\0\x80}");  // not UTF-8, with a zero byte
    answer.headers = {{"Date", "Tue, 15 Dec 2026 12:00:00 GMT"}};
    server.SetAnswer(answer);

    const auto response = https::Post(server.Url("/x"), "", Trusting());
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(response.body, answer.body);
    // Sent as "Date" and asked for as "date": the lookup ignores case.
    EXPECT_EQ(response.Header("date"), "Tue, 15 Dec 2026 12:00:00 GMT");
    EXPECT_EQ(response.Header("Content-Type"), "application/json");

    server.SetAnswer(CannedAnswer{});
    EXPECT_EQ(https::Post(server.Url("/x"), "", Trusting()).Header("Date"), "")
        << "the fixture must be able to answer without a Date header";
}

TEST_F(HttpsClientTest, APoolKeepsOneConnectionForASeriesOfRequests) {
    HttpsServer server;
    https::ConnectionPool pool;
    https::Options pooled = Trusting();
    // The options hold only a pointer, so the pool has to outlive each request made with them.
    pooled.pool = &pool;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(https::Post(server.Url("/x"), "a=1", pooled).status, 200);
    }
    // No pool this time. The client's port stands for the connection: the first three requests
    // share one port, and this one must come from another.
    https::Post(server.Url("/x"), "a=1", Trusting());
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4U);
    EXPECT_EQ(requests[1].remotePort, requests[0].remotePort);
    EXPECT_EQ(requests[2].remotePort, requests[0].remotePort);
    EXPECT_NE(requests[3].remotePort, requests[0].remotePort);
}

// beforeSending is asked before each request goes, once its connection is up: on a kept
// connection and on one the pool has to open again (the server closed it). A request it holds
// goes when it returns; one it refuses is never sent, and the pool serves the next one.
TEST_F(HttpsClientTest, BeforeSendingHoldsEachRequestUntilItReturns) {
    for (const bool closedByServer : {false, true}) {
        SCOPED_TRACE(closedByServer ? "server closes" : "kept open");
        HttpsServer server;
        CannedAnswer answer;
        if (closedByServer) {
            answer.headers = {{"Connection", "close"}};
        }
        server.SetAnswer(answer);
        https::ConnectionPool pool;
        https::Options options = Trusting();
        options.pool = &pool;
        std::vector<std::size_t> arrivedBefore;
        std::vector<std::chrono::steady_clock::time_point> released;
        options.beforeSending = [&] {
            // Notes how many requests have arrived when the hook is called. The expected 0, 1, 2
            // shows one call for each request, made before that request went out; a second call on
            // reconnecting would lengthen the list.
            arrivedBefore.push_back(server.Requests().size());
            // The pause makes a request sent too early arrive clearly before its release time,
            // which the comparison of times below would catch.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            released.push_back(std::chrono::steady_clock::now());
            return true;
        };
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(https::Post(server.Url("/x"), "a=1", options).status, 200);
        }
        EXPECT_THAT(arrivedBefore, ElementsAre(0U, 1U, 2U));
        auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 3U);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_GE(requests[i].at, released[i]) << "request " << i;
        }
        // Both sides are truth values: a kept connection needs equal ports (true == true), a
        // closed one different ports (false == false).
        EXPECT_EQ(requests[2].remotePort == requests[0].remotePort, !closedByServer);

        options.beforeSending = [] { return false; };
        EXPECT_THROW(https::Post(server.Url("/x"), "a=1", options), https::Cancelled);
        options.beforeSending = nullptr;
        EXPECT_EQ(https::Post(server.Url("/x"), "a=1", options).status, 200);
        requests = server.Requests();
        // Three held requests and the one after the refusal make 4; a refused request that was
        // sent would make 5.
        EXPECT_EQ(requests.size(), 4U) << "the refused request was sent";
    }
}

// A hold that a cancel ends (the caller's hook says no) ends the exchange as cancelled.
TEST_F(HttpsClientTest, ACancelEndsAHeldRequest) {
    HttpsServer server;
    https::Cancellation cancel;
    https::Options options = Trusting();
    // Set by the hook and read by the canceller thread, hence atomic. The canceller waits for it
    // so that the cancel falls within the hold and not before the request starts.
    std::atomic<bool> holding{false};
    options.beforeSending = [&] {
        holding = true;
        while (!cancel.IsCancelled()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    std::thread canceller([&] {
        while (!holding) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        cancel.Cancel();
    });
    EXPECT_THROW(https::Post(server.Url("/x"), "a=1", options, &cancel), https::Cancelled);
    // EXPECT_THROW lets the test go on after a failure, so this join is reached. Leaving with the
    // thread still joinable would end the whole program.
    canceller.join();
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpsClientTest, ReadTimeOutCountsSilenceNotTotalTime) {
    HttpsServer server;
    CannedAnswer answer;
    answer.body = std::string(4000, 'x');
    answer.delivery = CannedAnswer::Delivery::Trickle;
    answer.trickleGap = std::chrono::milliseconds(400);  // four pieces, 1.2 s in all
    server.SetAnswer(answer);

    auto options = Trusting();
    // Three gaps of 400 ms make 1200 ms, over the limit of 1000, yet no single gap reaches it. A
    // limit on the total time would fail here.
    options.readTimeoutMs = 1000;
    EXPECT_EQ(https::Post(server.Url("/slow"), "", options).body, answer.body);
}

TEST_F(HttpsClientTest, ProxyVariablesOfTheEnvironmentAreIgnored) {
    HttpsServer server;
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(pvtest::ClosedPort());
    const char* names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : names) {
        setenv(name, deadProxy.c_str(), 1);
    }
    std::optional<https::Response> response;
    // A throw is caught by the macro, so the variables are unset below in either case and do not
    // reach later tests in this process. A request sent through the dead proxy would fail.
    EXPECT_NO_THROW(response = https::Post(server.Url("/x"), "", Trusting()));
    for (const char* name : names) {
        unsetenv(name);
    }
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Every failure is an https::Error whose text says what went wrong.
TEST_F(HttpsClientTest, FailuresCarryTheirOwnMessage) {
    struct Case {
        const char* name;
        HttpsServer::Config server;
        CannedAnswer answer;
        std::function<void(https::Options&)> tweak;
        std::string expected;
        bool exact;  // the whole text, else a part of it
    };
    auto status = [](int code, std::string body = "{\"error\":\"x\"}") {
        CannedAnswer a;
        a.status = code;
        a.body = std::move(body);
        return a;
    };
    auto delivered = [](CannedAnswer::Delivery d) {
        CannedAnswer a;
        // One byte over the 999 allowed in the case of the answer longer than the limit: the
        // smallest excess must be refused.
        a.body = std::string(1000, 'y');
        a.delivery = d;
        return a;
    };
    CannedAnswer redirect = status(302, "");
    // A client that followed this would send a second request, which the count at the end of the
    // loop catches.
    redirect.headers = {{"Location", "/elsewhere"}};
    const auto none = [](https::Options&) {};

    const Case cases[] = {
        {"redirect not followed", {}, redirect, none, "HTTP/1.1 302 Found", true},
        {"unauthorised", {}, status(401), none, "HTTP/1.1 401 Unauthorized", true},
        {"server error", {}, status(500), none, "HTTP/1.1 500 Internal Server Error", true},
        {"self-signed certificate",
         {ServerCert::SelfSigned},
         {},
         none,
         "SSL certificate problem: self-signed certificate",
         false},
        {"certificate for another host",
         {ServerCert::OtherHost},
         {},
         none,
         "certificate subject name",
         false},
        {"authority not trusted",
         {},
         {},
         [](https::Options& o) { o.caFile.clear(); },
         "SSL certificate problem: unable to get local issuer certificate",
         false},
        {"server falls silent",
         {},
         delivered(CannedAnswer::Delivery::Silent),
         [](https::Options& o) { o.readTimeoutMs = 500; },
         "Timeout was reached: no data received for 500 ms",
         true},
        {"connection closed mid-answer",
         {},
         delivered(CannedAnswer::Delivery::CutShort),
         none,
         "Transferred a partial file",
         false},
        {"answer longer than the limit",
         {},
         delivered(CannedAnswer::Delivery::Whole),
         [](https::Options& o) { o.maxBodyBytes = 999; },
         "The answer is longer than 999 bytes",
         true},
        {"unreadable authority file",
         {},
         {},
         [&](https::Options& o) { o.caFile = (dir_ / "missing.pem").string(); },
         "Unable to read certificate authorities from " + (dir_ / "missing.pem").string(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsServer server(c.server);
        server.SetAnswer(c.answer);
        auto options = Trusting();
        c.tweak(options);
        try {
            https::Post(server.Url("/x"), "body", options);
            ADD_FAILURE() << "no failure";
        } catch (const https::Error& e) {
            if (c.exact) {
                EXPECT_EQ(std::string(e.what()), c.expected);
            } else {
                EXPECT_THAT(e.what(), HasSubstr(c.expected));
            }
        }
        // Not exactly one: where the certificate is refused, the exchange ends before a request is
        // sent. More than one would mean a retry or a followed redirect.
        EXPECT_LE(server.Requests().size(), 1u);
    }
}

TEST_F(HttpsClientTest, UnreachableServersFailWithCurlsMessage) {
    const pvtest::MuteTcpServer mute;
    struct Case {
        const char* name;
        std::string hostPort;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing listens", "127.0.0.1:" + std::to_string(pvtest::ClosedPort()),
         "Couldn't connect to server"},
        {"no handshake ever", mute.HostPort(), "Timeout was reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = Trusting();
        // The server that never shakes hands is left only by a time-out, so the limit is cut from
        // 5000 to 500 ms.
        options.connectTimeoutMs = 500;
        try {
            https::Post("https://" + c.hostPort + "/", "", options);
            ADD_FAILURE() << "no failure";
        } catch (const https::Error& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.expected));
        }
    }
}

// The common failures are named, for a message that says what to check.
TEST_F(HttpsClientTest, CommonFailuresAreNamed) {
    // The servers and the proxy live through the whole loop, because the cases hold URLs that
    // point at them.
    HttpsServer silent;
    CannedAnswer quiet;
    quiet.delivery = CannedAnswer::Delivery::Silent;
    silent.SetAnswer(quiet);
    HttpsServer selfSigned({ServerCert::SelfSigned});
    HttpsServer trusted;
    const pvtest::ConnectProxy refusing(407);
    struct Case {
        const char* name;
        std::string url;
        std::string proxy;
        https::Failure kind;
    };
    const Case cases[] = {
        {"time-out", silent.Url("/x"), "", https::Failure::Timeout},
        {"nothing listens", "https://127.0.0.1:" + std::to_string(pvtest::ClosedPort()) + "/", "",
         https::Failure::NoConnection},
        // A label over 63 characters is refused before any query leaves the machine.
        {"name", "https://" + std::string(70, 'a') + ".test/", "", https::Failure::NameNotResolved},
        {"certificate", selfSigned.Url("/x"), "", https::Failure::CertificateRefused},
        {"proxy asks for a password", trusted.Url("/x"), refusing.Url(),
         https::Failure::ProxyRefused},
        {"status outside 2xx", trusted.Url("/x"), "", https::Failure::Other},
    };
    trusted.SetAnswer(pvtest::Answer(500, "{}"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = Trusting();
        // The silent server has to be waited out, so its limit is 300 ms and not the 5000 of
        // Trusting.
        options.readTimeoutMs = c.kind == https::Failure::Timeout ? 300 : 0;
        options.proxy = c.proxy;
        try {
            https::Post(c.url, "", options);
            ADD_FAILURE() << "no failure";
        } catch (const https::Error& e) {
            EXPECT_EQ(e.Kind(), c.kind) << e.what();
        }
    }
}

// A server that speaks TLS 1.1 alone: OpenSSL agrees to 1.1 with it, our client refuses.
TEST_F(HttpsClientTest, Tls11IsRefused) {
    HttpsServer server({ServerCert::Trusted, true});

    struct CtxDeleter {
        void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
    };
    struct BioDeleter {
        // BIO_new_ssl_connect returns a chain, an SSL BIO on top of a connect BIO. BIO_free_all
        // frees the whole chain, BIO_free the first link alone.
        void operator()(BIO* b) const { BIO_free_all(b); }
    };
    std::unique_ptr<SSL_CTX, CtxDeleter> ctx(SSL_CTX_new(TLS_client_method()));
    ASSERT_TRUE(ctx);
    // OpenSSL's defaults may rule out TLS 1.1 by security level or lowest version. Both are
    // lowered for this probe, so that a failed handshake can be laid to the server.
    SSL_CTX_set_security_level(ctx.get(), 0);
    SSL_CTX_set_cipher_list(ctx.get(), "DEFAULT@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_1_VERSION);
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_ssl_connect(ctx.get()));
    ASSERT_TRUE(bio);
    BIO_set_conn_hostname(bio.get(), server.HostPort().c_str());
    // Without this handshake, a server that answers nobody would make the client fail too, and the
    // test would pass for the wrong reason.
    ASSERT_EQ(BIO_do_handshake(bio.get()), 1) << "the fixture must really offer TLS 1.1";
    SSL* ssl = nullptr;
    // The pointer is lent: the SSL object still belongs to the BIO and must not be freed here.
    BIO_get_ssl(bio.get(), &ssl);
    EXPECT_EQ(SSL_version(ssl), TLS1_1_VERSION);

    try {
        https::Post(server.Url("/x"), "", Trusting());
        ADD_FAILURE() << "TLS 1.1 accepted";
    } catch (const https::Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("SSL connect error"));
    }
    // The probe sent no HTTP request and the client's handshake failed, so the server has nothing
    // to list.
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
