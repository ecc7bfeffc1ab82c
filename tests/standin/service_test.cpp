// The service as a whole: parallel clients, engines reused, and the request log.

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "StandinHarness.h"

namespace standintest {
namespace {

// Puts the service under parallel load and reads its request log, both through a Harness. In the
// first test the client threads share one token but post different pictures, and the answers and
// the number of engines made are checked after all have joined. The second sends its requests one
// after another and matches the log lines by position. The request behind NewToken is the first of
// them, so a request added in between shifts the indexes.
TEST(StandinService, ServesParallelClientsCorrectlyWithReusedEngines) {
    constexpr int kClients = 8;
    constexpr int kRounds = 25;
    Harness h;
    const std::string token = h.NewToken();
    // Each client its own picture, so that crossed answers would show.
    std::vector<std::string> bodies;
    QStringList expected;
    for (int i = 0; i < kClients; ++i) {
        expected << QString("Parallel client %1 ready").arg(i + 1);
        bodies.push_back("image=" + ImageParam(TextPng({expected.back()}, 32)) +
                         "&language_type=ENG");
    }
    // Taken before the clients start, because the recognizer is shared and its pool may already
    // have made engines.
    const int enginesBefore = SharedRecognizer().Pool().Created();

    std::atomic<int> correct{0};
    // Needs no lock: each thread writes only the element of its own client, and the vector is not
    // resized. The counter above is atomic because all threads add to it.
    std::vector<std::string> failures(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        // i is copied into the lambda, because the loop changes it while the threads are already
        // running.
        clients.emplace_back([&, i] {
            const auto client = h.Client();
            for (int round = 0; round < kRounds; ++round) {
                const auto res =
                    client->Post("/rest/2.0/ocr/v1/general_basic?access_token=" + token, bodies[i],
                                 "application/x-www-form-urlencoded");
                // The quotes on both sides make this a match of the whole line, so client 1 cannot
                // be satisfied by a longer text.
                if (res && res->status == 200 &&
                    res->body.find("\"words\":\"" + expected[i].toStdString() + "\"") !=
                        std::string::npos) {
                    ++correct;
                } else {
                    // Holds the latest failure of this client: the answer's body, or the transport
                    // error if no answer came.
                    failures[i] = res ? res->body : httplib::to_string(res.error());
                }
            }
        });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    // Every round of every client has to be right: 8 times 25 is 200.
    EXPECT_EQ(correct, kClients * kRounds);
    for (const std::string& failure : failures) {
        EXPECT_EQ(failure, "");
    }
    // Engines come per concurrent request, never per request.
    EXPECT_LE(SharedRecognizer().Pool().Created() - enginesBefore, kClients);
}

TEST(StandinService, LogsOneLinePerRequestWithoutSecretsOrWholeTokens) {
    Harness h;
    const auto client = h.Client();
    const std::string token = h.NewToken();
    client->Post("/oauth/2.0/token",
                 "grant_type=client_credentials&client_id=demo-api-key&client_secret=wrong-secret",
                 "application/x-www-form-urlencoded");
    client->Post("/rest/2.0/ocr/v1/general?access_token=" + token + "x", "image=x",
                 "application/x-www-form-urlencoded");
    client->Post("/rest/2.0/ocr/v1/general?access_token=" + token, "image=x&probability=maybe",
                 "application/x-www-form-urlencoded");
    client->Get("/nothing/here");
    // A decoded line break must not start a line of its own.
    client->Get("/forged%0A2026-01-01T00:00:00.000Z%20GET%20/x");

    // Lines are written after the answer has gone out.
    std::vector<std::string> log;
    // Waits at most 500 times 10 ms, five seconds, and stops as soon as six lines are there.
    for (int i = 0; i < 500 && (log = h.Log()).size() < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(log.size(), 6u);
    // The path may hold no blank, so a target logged in decoded form would not match. At most
    // eight characters of a token may show, followed by three dots.
    const std::regex shape(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (GET|POST) /\S* \d{3}( error(_code)?=\S+)?( token=.{1,8}\.\.\.)? \d+ ms$)");
    for (const std::string& line : log) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
        // Nine characters are one more than the log may show, so a token cut too late is found
        // here.
        EXPECT_EQ(line.find(token.substr(0, 9)), std::string::npos) << line;
        // The word is also part of the parameter name client_secret, so a logged form body would
        // be caught even without its value.
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find(kSecretKey), std::string::npos) << line;
    }
    EXPECT_NE(log[0].find("POST /oauth/2.0/token 200"), std::string::npos) << log[0];
    EXPECT_NE(log[1].find("POST /oauth/2.0/token 401 error=invalid_client"), std::string::npos)
        << log[1];
    EXPECT_NE(log[2].find("POST /rest/2.0/ocr/v1/general 200 error_code=110 token=" +
                          token.substr(0, 8) + "..."),
              std::string::npos)
        << log[2];
    EXPECT_NE(log[3].find("POST /rest/2.0/ocr/v1/general 200 error_code=216100"), std::string::npos)
        << log[3];
    EXPECT_NE(log[4].find("GET /nothing/here 404"), std::string::npos) << log[4];
    EXPECT_NE(log[5].find("GET /forged%0A2026-01-01T00:00:00.000Z%20GET%20/x 404"),
              std::string::npos)
        << log[5];
}

}  // namespace
}  // namespace standintest
