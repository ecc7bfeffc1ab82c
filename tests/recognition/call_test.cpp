// The service calls as plain functions, without a window: outcomes, cancel and the overall
// limit, against real local servers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/Json.h"
#include "recognition/OcrCall.h"
#include "support/HttpsFixture.h"
#include "support/TempDir.h"
#include "token/TokenRequest.h"

namespace {

using Outcome = pv::CallResult::Outcome;
using pvtest::Answer;
using pvtest::CannedAnswer;
using pvtest::HttpsServer;
using pvtest::StallingServer;
using testing::HasSubstr;
using testing::StartsWith;
using namespace std::chrono_literals;

class ServiceCallTest : public testing::Test {
protected:
    pv::ServiceSettings SettingsFor(const std::string& hostPort) const {
        return {hostPort, hostPort, ca_.string(), ""};
    }

    pvtest::TempDir dir_;
    std::filesystem::path ca_ = pvtest::WriteTestCa(dir_.path());
    pv::CallLimits limits_{5000, 5000, 10000};
};

TEST_F(ServiceCallTest, OutcomesOfBothCalls) {
    struct Case {
        const char* name;
        CannedAnswer answer;
        Outcome outcome;
        std::string answerText;  // Answered
        std::string failure;     // Failed: its beginning
    };
    const Case cases[] = {
        {"answered", Answer(200, R"({"a":1})", {{"Date", "D"}}), Outcome::Answered, R"({"a":1})",
         ""},
        {"refused", Answer(401, R"({"error":"x"})"), Outcome::Failed, "",
         "HTTP/1.1 401 Unauthorized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsServer server;
        server.SetAnswer(c.answer);
        const auto settings = SettingsFor(server.HostPort());
        for (const pv::CallResult& r : {token::RequestToken(settings, "k", "s", limits_, nullptr),
                                        pv::Recognize(settings, pv::TRequestType::general_basic,
                                                      "24.t", "url=x", limits_, nullptr)}) {
            EXPECT_EQ(r.outcome, c.outcome);
            EXPECT_EQ(r.answer, c.answerText);
            EXPECT_THAT(r.failure, StartsWith(c.failure));
            EXPECT_EQ(r.date, c.outcome == Outcome::Answered ? "D" : "");
        }
    }
    // Nothing listening: the client's own text.
    const auto r =
        token::RequestToken(SettingsFor("127.0.0.1:" + std::to_string(pvtest::ClosedPort())), "k",
                            "s", limits_, nullptr);
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_THAT(r.failure, HasSubstr("onnect"));
}

TEST_F(ServiceCallTest, RequestsGoWhereAndAsTheServiceExpects) {
    HttpsServer server;
    const auto settings = SettingsFor(server.HostPort());
    token::RequestToken(settings, "a&b=c", "秘密+", limits_, nullptr);
    pv::Recognize(settings, pv::TRequestType::HK_Macau_exitentrypermit, "24.a+b", "image=x",
                  limits_, nullptr);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].target, "/oauth/2.0/token");
    EXPECT_FALSE(requests[0].HasHeader("Content-Type"));
    EXPECT_EQ(
        requests[0].body,
        "grant_type=client_credentials&client_id=a%26b%3Dc&client_secret=%E7%A7%98%E5%AF%86%2B");
    EXPECT_EQ(requests[1].target, "/rest/2.0/ocr/v1/HK_Macau_exitentrypermit?access_token=24.a+b");
    EXPECT_EQ(requests[1].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].body, "image=x");

    // The body shown keeps the key and masks the secret, one asterisk per character.
    EXPECT_EQ(token::MakeTokenRequestBody("a&b=c", "秘密+").shown,
              "grant_type=client_credentials&client_id=a%26b%3Dc&client_secret=***");
}

TEST_F(ServiceCallTest, AnswerThatIsNotUtf8IsAnEmptyAnswer) {
    HttpsServer server;
    server.SetAnswer(Answer(200, "{\"w\":\"\xC3\x28\"}"));
    const auto r = pv::Recognize(SettingsFor(server.HostPort()), pv::TRequestType::general, "t", "",
                                 limits_, nullptr);
    EXPECT_EQ(r.outcome, Outcome::Answered);
    EXPECT_EQ(r.answer, "");
}

TEST_F(ServiceCallTest, CancelEndsTheCallAndClosesTheConnection) {
    StallingServer server(StallingServer::Mode::Hold);
    https::Cancellation cancel;
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread canceller([&] {
        ASSERT_TRUE(server.WaitForRequest(5s));
        cancelledAt = std::chrono::steady_clock::now();
        cancel.Cancel();
    });
    const auto r = pv::Recognize(SettingsFor(server.HostPort()), pv::TRequestType::general, "t",
                                 "url=x", limits_, &cancel);
    const auto ended = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_EQ(r.outcome, Outcome::Cancelled);
    EXPECT_LT(ended - cancelledAt, 200ms);
    EXPECT_TRUE(server.WaitForClientClose(2s));

    // Cancelled before it starts: nothing is sent.
    HttpsServer other;
    const auto before =
        token::RequestToken(SettingsFor(other.HostPort()), "k", "s", limits_, &cancel);
    EXPECT_EQ(before.outcome, Outcome::Cancelled);
    EXPECT_TRUE(other.Requests().empty());
}

TEST_F(ServiceCallTest, TricklingServerIsCutAtTheOverallLimit) {
    // A byte every 0.2 s keeps the no-data limit from firing; the overall one ends the call.
    StallingServer server(StallingServer::Mode::Drip, 200ms);
    const pv::CallLimits limits{5000, 5000, 1000};
    const auto r = pv::Recognize(SettingsFor(server.HostPort()), pv::TRequestType::general, "t",
                                 "url=x", limits, nullptr);
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_THAT(r.failure, StartsWith("Timeout was reached"));
}

TEST_F(ServiceCallTest, ConfiguredProxyCarriesBothCalls) {
    HttpsServer server;
    pvtest::ConnectProxy proxy;
    auto settings = SettingsFor(server.HostPort());
    settings.proxy = proxy.Url();
    EXPECT_EQ(token::RequestToken(settings, "k", "s", limits_, nullptr).outcome, Outcome::Answered);
    EXPECT_EQ(pv::Recognize(settings, pv::TRequestType::general, "t", "", limits_, nullptr).outcome,
              Outcome::Answered);
    EXPECT_EQ(proxy.Targets(), (std::vector<std::string>{server.HostPort(), server.HostPort()}));
    EXPECT_EQ(server.Requests().size(), 2U);

    // Another scheme fails without showing the value, which may hold a password.
    settings.proxy = "ftp://user:secret@proxy.test";
    const auto r = token::RequestToken(settings, "k", "s", limits_, nullptr);
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_EQ(r.failure, "The proxy in config.cfg must be an http:// or socks5:// URL");
    EXPECT_EQ(server.Requests().size(), 2U);
}

TEST(TokenAnswer, ReadsTokenAndLifetimeAsText) {
    struct Case {
        const char* text;
        const char* token;
        const char* expiresIn;
    };
    const Case cases[] = {
        {R"({"access_token":"24.a","expires_in":2592000})", "24.a", "2592000"},
        {R"({"access_token":null})", "", ""},
        {R"({"access_token":"","expires_in":"5"})", "", "5"},
        {R"({"error":"invalid_client"})", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto a = token::ReadTokenAnswer(c.text);
        EXPECT_EQ(a.accessToken, c.token);
        EXPECT_EQ(a.expiresIn, c.expiresIn);
    }
    EXPECT_ANY_THROW(token::ReadTokenAnswer("<html>"));
}

}  // namespace
