// The token endpoint over HTTPS: the answer, where the parameters may stand, each failure,
// and the life of a token.

#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "StandinHarness.h"

namespace standintest {
namespace {

// Checks the form of an HTTP date only, not whether the date exists: a day of 99 would match.
const std::regex kImfFixdate(
    R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT$)");

// The secret holds "+", "&" and "=", sent here as %2B, %26 and %3D. Unencoded they would be read
// as form syntax and change the value.
const std::string kGoodParams =
    "grant_type=client_credentials&client_id=demo-api-key&client_secret=demo-secret%2Bkey%26%3D";

// A request that passes the token check and fails right after it, without recognising.
int ErrorAfterTokenCheck(Harness& h, const std::string& token) {
    // The unknown language_type is what makes the request fail with 216100 once the token is
    // accepted. A refused token gives 110 or 111 instead, and no response at all gives -1, so
    // callers can tell the three apart.
    const auto res = h.Recognize("general_basic", "image=x&language_type=XYZ", token);
    return res ? JsonOf(res->body).value("error_code").toInt() : -1;
}

TEST(StandinToken, IssuesTokensInTheServiceFormatThatRecognitionAccepts) {
    Harness h;
    // Taken before the request, so the token's issue time cannot be earlier than this except by
    // rounding. The tolerance of 5 seconds below covers the time the request takes.
    const auto before = std::chrono::system_clock::now();
    const auto res =
        h.Client()->Post("/oauth/2.0/token", kGoodParams, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_TRUE(std::regex_match(res->get_header_value("Date"), kImfFixdate))
        << res->get_header_value("Date");

    // Groups: 1 is the refresh token's expiry, 2 the number that ends it, 3 the whole access
    // token, 4 the access token's expiry. The \2 demands that both tokens end in the same number.
    // The raw strings need the delimiter "re" because the pattern itself contains a parenthesis
    // followed by a quote.
    const std::regex shape(
        R"re(^\{"refresh_token":"25\.[0-9a-f]{32}\.315360000\.(\d+)\.282335-(\d+)","expires_in":2592000,)re"
        R"re("session_key":"[A-Za-z0-9]+","access_token":"(24\.[0-9a-f]{32}\.2592000\.(\d+)\.282335-\2)",)re"
        R"re("scope":"public vis-ocr_ocr brain_ocr_scope brain_all_scope","session_secret":"[0-9a-f]{32}"\}$)re");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(res->body, m, shape)) << res->body;
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    // The tokens carry their expiry in seconds since the epoch: issue time plus lifetime. 2592000
    // is 30 days, so a token issued at 1700000000 carries 1702592000. The refresh token's
    // 315360000 is 3650 days.
    EXPECT_NEAR(std::stoll(m[4]), now + 2592000, 5);
    EXPECT_NEAR(std::stoll(m[1]), now + 315360000, 5);

    const std::string first = m[3];
    const std::string second = h.NewToken();
    EXPECT_NE(first, second);
    // Both stay valid: the later one does not replace the earlier.
    EXPECT_EQ(ErrorAfterTokenCheck(h, first), 216100);
    EXPECT_EQ(ErrorAfterTokenCheck(h, second), 216100);

    // Runs a real recognition with the earlier token, after the later one was issued, so
    // acceptance is shown by a result and not only by an error code.
    const auto recognised = h.Recognize("general_basic", "image=" + ImageParam(DemoPng()), first);
    ASSERT_TRUE(recognised);
    EXPECT_TRUE(WordsOf(JsonOf(recognised->body)).contains("Hello Pellavine OCR"))
        << recognised->body;
}

TEST(StandinToken, TakesTheParametersFromQueryOrBodyWhateverTheContentType) {
    struct Case {
        const char* name;
        bool post;
        std::string query;
        std::string body;
        std::string contentType;
    };
    const std::vector<Case> cases = {
        {"GET with a query", false, kGoodParams, "", ""},
        {"POST form body", true, "", kGoodParams, "application/x-www-form-urlencoded"},
        {"POST body called text/plain", true, "", kGoodParams, "text/plain"},
        {"POST with the query only", true, kGoodParams, "", "application/x-www-form-urlencoded"},
        {"POST split between query and body", true, "grant_type=client_credentials",
         "client_id=demo-api-key&client_secret=demo-secret%2Bkey%26%3D",
         "application/x-www-form-urlencoded"},
    };
    Harness h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "?" is added only with a query, so the cases that use the body alone post to the
        // bare path.
        const std::string target = "/oauth/2.0/token" + (c.query.empty() ? "" : "?" + c.query);
        const auto client = h.Client();
        const auto res = c.post ? client->Post(target, c.body, c.contentType) : client->Get(target);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
        const std::string token = JsonOf(res->body).value("access_token").toString().toStdString();
        // Proves that the token works, not only that one was returned. A missing access_token
        // would become an empty string and be answered with 110.
        EXPECT_EQ(ErrorAfterTokenCheck(h, token), 216100);
    }

    // Some clients send no Content-Type at all (httplib's client always sends one), and
    // some put a form body on a GET.
    for (const std::string method : {"POST", "GET"}) {
        SCOPED_TRACE(method);
        // The request is written by hand so that it has no Content-Type header. Content-Length
        // must equal the size of the body, as it alone tells the server where the body ends.
        const std::string answer = RawTlsExchange(
            h.Port(), method +
                          " /oauth/2.0/token HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          "Content-Length: " +
                          std::to_string(kGoodParams.size()) + "\r\n\r\n" + kGoodParams);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix.
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
        EXPECT_NE(answer.find("\"access_token\":\"24."), std::string::npos) << answer;
    }

    // A body over 10 MiB is refused from its length alone, in the OAuth shape.
    const std::string tooLarge = RawTlsExchange(
        h.Port(),
        "POST /oauth/2.0/token HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 12582912\r\n\r\n");
    // The announced 12582912 bytes are 12 MiB, and none of them is sent. A server that waited for
    // the body before judging it could not give this answer.
    EXPECT_EQ(tooLarge.rfind("HTTP/1.1 413 ", 0), 0u) << tooLarge;
    EXPECT_NE(tooLarge.find(R"({"error":"invalid_request","error_description":)"),
              std::string::npos)
        << tooLarge;
}

TEST(StandinToken, AnswersEachFailureWithItsStatusAndBody) {
    struct Case {
        std::string params;
        int status;
        std::string body;
    };
    // Bodies are compared as exact text, so the order of the keys counts: "error" comes first in
    // this answer and last in the two for a failed client.
    const std::string missing =
        R"({"error":"invalid_request","error_description":"The request is missing a required parameter"})";
    const std::string unknownClient =
        R"({"error_description":"unknown client id","error":"invalid_client"})";
    const std::string badSecret =
        R"({"error_description":"Client authentication failed","error":"invalid_client"})";
    // An empty secret counts as missing (400), not as wrong (401), and the client id is
    // case-sensitive. In the last case the "&" ends the secret early and form decoding reads "+"
    // as a blank.
    const std::vector<Case> cases = {
        {"", 400, missing},
        {"client_id=demo-api-key&client_secret=demo-secret%2Bkey%26%3D", 400, missing},
        {"grant_type=client_credentials&client_secret=demo-secret%2Bkey%26%3D", 400, missing},
        {"grant_type=client_credentials&client_id=demo-api-key", 400, missing},
        {"grant_type=client_credentials&client_id=demo-api-key&client_secret=", 400, missing},
        {"grant_type=password&client_id=demo-api-key&client_secret=demo-secret%2Bkey%26%3D", 400,
         R"({"error":"unsupported_grant_type","error_description":"The authorization grant type is not supported"})"},
        {"grant_type=client_credentials&client_id=demo-api-KEY&client_secret=demo-secret%2Bkey%26%"
         "3D",
         401, unknownClient},
        {"grant_type=client_credentials&client_id=demo-api-key&client_secret=wrong", 401,
         badSecret},
        // "+" and "&" sent unencoded change the secret.
        {"grant_type=client_credentials&client_id=demo-api-key&client_secret=demo-secret+key&=",
         401, badSecret},
    };
    Harness h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const auto res =
            h.Client()->Post("/oauth/2.0/token", c.params, "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        EXPECT_TRUE(std::regex_match(res->get_header_value("Date"), kImfFixdate));
    }
}

TEST(StandinToken, TokenIsRefusedOnceExpiredAndUnknownTokensNever) {
    // A clock that stands still but for the offsets: a slow machine must not age the token.
    std::atomic<long long> offsetSecs{0};
    // The start time and the offset are captured by reference in the clock, so both are declared
    // before the harness and outlive it.
    const auto start = std::chrono::system_clock::now();
    HarnessOptions options;
    // With a lifetime of 60 seconds, the offsets 59 and 61 stand on either side of the expiry. The
    // exact second 60 is left untested.
    options.tokenLifetime = std::chrono::seconds(60);
    options.clock = [&] { return start + std::chrono::seconds(offsetSecs.load()); };
    Harness h(options);
    const std::string token = h.NewToken();

    EXPECT_EQ(ErrorAfterTokenCheck(h, token), 216100);
    offsetSecs = 59;
    EXPECT_EQ(ErrorAfterTokenCheck(h, token), 216100);
    offsetSecs = 61;
    // 111 means a known token that has expired, while 110 below means a token that is absent or
    // was never issued.
    EXPECT_EQ(ErrorAfterTokenCheck(h, token), 111);
    const auto res = h.Recognize("general_basic", "image=x", token);
    ASSERT_TRUE(res);
    EXPECT_EQ(JsonOf(res->body).value("error_msg").toString(), "Access token expired");

    EXPECT_EQ(ErrorAfterTokenCheck(h, ""), 110);
    // This token's own text carries an expiry of 0, long past, yet the answer is 110 and not 111:
    // a token that was not issued is unknown, whatever its text says.
    EXPECT_EQ(ErrorAfterTokenCheck(h, "24.00000000000000000000000000000000.60.0.282335-1"), 110);
}

TEST(StandinToken, ReadsTheTokenFromEveryQueryShapeThatClientsSend) {
    Harness h;
    const std::string t = h.NewToken();
    // Has the form of a token but was not issued, so a request that gets 110 shows that this one
    // was read instead of t.
    const std::string other = "24.00000000000000000000000000000000.60.0.282335-1";
    struct Case {
        std::string query;
        std::string bodyToken;  // added to the body as access_token when not empty
        bool tokenRead;         // t was read: the request got past the token check
    };
    // Queries are written without their leading "?", which is added when the request is sent. The
    // one that starts with "?" therefore goes out with two.
    const std::vector<Case> cases = {
        {"access_token=" + t, "", true},
        // The official Node.js library: a second "?" ends the token.
        {"aipSdk=node&access_token=" + t + "?aipSdk=node", "", true},
        {"access_token=" + t + "?aipSdk=node&aipVersion=4.16.7", "", true},
        {"?access_token=" + t + "?", "", true},
        {"aipSdk=python&aipVersion=2_2_24&access_token=" + t, "", true},
        {"access_token=" + t + "&access_token=" + other, "", true},  // the first one
        {"access_token=" + other + "?access_token=" + t, "", false},
        // An encoded "?" belongs to the value.
        {"access_token=" + t + "%3FaipSdk%3Dnode", "", false},
        // In the body when the query has none; the query's when both have one.
        {"aipSdk=node", t, true},
        {"", t, true},
        {"access_token=" + t, other, true},
        {"access_token=" + other, t, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query + " / " + c.bodyToken);
        // Fails with 216100 once the token is accepted, as in ErrorAfterTokenCheck. That helper is
        // not used because the cases need control over the whole query and body.
        std::string body = "image=x&language_type=XYZ";
        if (!c.bodyToken.empty()) {
            body += "&access_token=" + c.bodyToken;
        }
        const auto res = h.Client()->Post(
            "/rest/2.0/ocr/v1/general_basic" + (c.query.empty() ? "" : "?" + c.query), body,
            "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        // With the unknown token in the query and t in the body the answer is 110: the query wins
        // even when its token is bad, with no second try from the body.
        EXPECT_EQ(JsonOf(res->body).value("error_code").toInt(), c.tokenRead ? 216100 : 110)
            << res->body;
    }

    // The token endpoint reads its parameters the same way.
    const auto res = h.Client()->Get(
        "/oauth/2.0/token?aipSdk=node&grant_type=client_credentials?client_id=" + kApiKey +
        "?client_secret=demo-secret%2Bkey%26%3D?aipSdk=node");
    ASSERT_TRUE(res);
    // Here "?" stands between the parameters in place of "&", so a 200 shows that each value ended
    // at the next "?".
    EXPECT_EQ(res->status, 200) << res->body;
}

}  // namespace
}  // namespace standintest
