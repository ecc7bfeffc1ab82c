// The download of pictures given by URL, against local HTTPS servers: what it returns, what
// it refuses, and one deadline that no server can stretch.

#include <gtest/gtest.h>

#include <chrono>

#include "standin/api/Url.h"
#include "standin/server/HttpFetcher.h"
#include "support/HttpsFixture.h"
#include "support/TempDir.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using pvtest::CannedAnswer;
using Result = std::variant<std::string, ErrorCode>;

// Downloads pictures with HttpFetcher from local servers that give prepared answers, and compares
// what comes back: the body or an ErrorCode. Picture builds the prepared answers, and FetchUrl
// parses an address and fetches it with default limits that the cases are sized against. The first
// test covers statuses, sizes, certificates and the request as sent. The second measures how long
// a fetch from a stalling server takes.
CannedAnswer Picture(std::string body, int status = 200,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
    CannedAnswer answer;
    answer.status = status;
    answer.contentType = "image/png";
    answer.body = std::move(body);
    answer.headers = std::move(headers);
    return answer;
}

// An address that does not parse is recorded as a failure and returned as UrlFormat, so the empty
// optional is never dereferenced.
Result FetchUrl(HttpFetcher& fetcher, const std::string& url,
                std::chrono::milliseconds timeout = 5000ms, std::size_t maxBytes = 1000) {
    const auto parsed = ParseUrl(url);
    EXPECT_TRUE(parsed) << url;
    return parsed ? fetcher.Fetch(*parsed, timeout, maxBytes) : Result(ErrorCode::UrlFormat);
}

TEST(StandinFetcher, ReturnsTheBodyOfA2xxAnswerAndRefusesEverythingElse) {
    const pvtest::TempDir dir;
    HttpFetcher fetcher(pvtest::WriteTestCa(dir.path()).string());
    pvtest::HttpsServer server;
    server.SetAnswer("/pic.png", Picture("PNG bytes"));
    // The limit is inclusive: 1000 bytes equal the default maxBytes and are returned, 1001 are
    // refused.
    server.SetAnswer("/exact", Picture(std::string(1000, 'x')));
    server.SetAnswer("/large", Picture(std::string(1001, 'x')));
    server.SetAnswer("/moved", Picture("", 302, {{"Location", "/pic.png"}}));
    server.SetAnswer("/gone", Picture("not here", 404));
    // 800 bytes stay below the size limit, so only the broken transfer can be the reason for the
    // error.
    CannedAnswer cut = Picture(std::string(800, 'x'));
    cut.delivery = CannedAnswer::Delivery::CutShort;
    server.SetAnswer("/cut", cut);
    // This server and the self-signed one would both answer with a good picture, so the
    // certificate alone decides that nothing is returned.
    pvtest::HttpsServer otherHost({.cert = pvtest::ServerCert::OtherHost});
    otherHost.SetAnswer(Picture("PNG bytes"));
    pvtest::HttpsServer selfSigned({.cert = pvtest::ServerCert::SelfSigned});
    selfSigned.SetAnswer(Picture("PNG bytes"));

    struct Case {
        std::string url;
        Result result;
    };
    const std::vector<Case> cases = {
        {server.Url("/pic.png?a=1+2&b=%2F"), std::string("PNG bytes")},
        {server.Url("/exact"), std::string(1000, 'x')},
        {server.Url("/large"), ErrorCode::UrlResponse},
        {server.Url("/moved"), ErrorCode::UrlResponse},  // redirects are not followed
        {server.Url("/gone"), ErrorCode::UrlResponse},
        {server.Url("/cut"), ErrorCode::UrlTimeout},  // nothing complete arrived
        {otherHost.Url("/pic.png"), ErrorCode::UrlTimeout},
        {selfSigned.Url("/pic.png"), ErrorCode::UrlTimeout},
        {"https://127.0.0.1:" + std::to_string(pvtest::ClosedPort()) + "/", ErrorCode::UrlTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(FetchUrl(fetcher, c.url), c.result);
    }
    // The request as sent: the target untouched, the host with its port.
    const auto requests = server.Requests();
    // The checks below index the first request, which belongs to the first case, so the order of
    // the table matters.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/pic.png?a=1+2&b=%2F");
    EXPECT_EQ(requests[0].Header("Host"), server.HostPort());

    // Without a file of authorities, the system's: the test authority is not among them.
    HttpFetcher system;
    EXPECT_EQ(FetchUrl(system, server.Url("/pic.png")), Result(ErrorCode::UrlTimeout));
}

TEST(StandinFetcher, OneDeadlineForTheWholeDownload) {
    const pvtest::TempDir dir;
    HttpFetcher fetcher(pvtest::WriteTestCa(dir.path()).string());
    pvtest::MuteTcpServer mute;  // the handshake never completes
    // Data that keeps trickling in would renew a limit on each single read; only a limit on the
    // whole download ends this fetch.
    pvtest::StallingServer dripping(pvtest::StallingServer::Mode::Drip, 50ms);
    for (const std::string& hostPort : {mute.HostPort(), dripping.HostPort()}) {
        SCOPED_TRACE(hostPort);
        const auto start = std::chrono::steady_clock::now();
        // A megabyte of room keeps the size limit out of play, so the 600 ms decide.
        EXPECT_EQ(FetchUrl(fetcher, "https://" + hostPort + "/pic.png", 600ms, 1 << 20),
                  Result(ErrorCode::UrlTimeout));
        const auto took = std::chrono::steady_clock::now() - start;
        // The lower bound shows that the fetch really waited and did not fail at once; the upper
        // one leaves room for a slow machine.
        EXPECT_GE(took, 500ms);
        EXPECT_LT(took, 3s);
    }
}

}  // namespace
}  // namespace standin
