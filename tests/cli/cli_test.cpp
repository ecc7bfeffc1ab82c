// pellavine-cli: the arguments it takes, and the program itself, run as a portable copy
// (config.cfg beside it) against local HTTPS servers: exit codes, the keys from the
// environment and the cached token, signals, and --shard.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliArgs.h"
#include "support/ChildProcess.h"
#include "support/HttpsFixture.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pvtest::Answer;
using pvtest::HttpsServer;
using pvtest::ReadFile;
using testing::HasSubstr;

TEST(CliArgsTest, ArgumentsAndTheirErrors) {
    struct Case {
        std::vector<std::string> argv;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {{"a.png"}, ""},
        {{"-k", "通用文字识别", "-o", "language_type=ENG", "-o", "detect_direction=true", "a.png"},
         ""},
        {{"-k", "idcard", "-o", "id_card_side=front", "-O", "out", "a", "b"}, ""},
        {{"--jsonl", "-", "-j", "4", "--qps", "2.5", "--shard", "2/3", "--force", "a", "b"}, ""},
        {{"--", "-odd-name.png"}, ""},
        {{}, "no input"},
        {{"a", "b"}, "several inputs need -O DIR or --jsonl"},
        {{"-k", "nothing", "a"}, "unknown kind nothing"},
        {{"-k", "idcard", "a"}, "请选择身份证正反面！"},
        {{"-o", "language_type", "a"}, "-o takes KEY=VALUE, not language_type"},
        {{"-o", "language_type=XYZ", "a"}, "invalid value XYZ for language_type"},
        {{"-o", "id_card_side=front", "a"}, "id_card_side is not an option of 通用文字识别"},
        {{"-j", "0", "a"}, "-j takes a number of calls from 1 to 64, not 0"},
        {{"--qps", "-1", "a"}, "--qps takes a number of requests a second, not -1"},
        {{"--shard", "3/3", "a"}, "--shard takes K/N with 0 <= K < N, not 3/3"},
        {{"--shard", "1", "a"}, "--shard takes K/N with 0 <= K < N, not 1"},
        {{"--api-key", "x", "a"}, "unknown option --api-key"},
        {{"a", "-O"}, "-O needs a value"},
    };
    for (const Case& c : cases) {
        const pv::cli::Parsed parsed = pv::cli::ParseArgs(c.argv);
        EXPECT_EQ(parsed.error, c.error) << testing::PrintToString(c.argv);
    }

    const pv::cli::Parsed full = pv::cli::ParseArgs(
        {"-k", "idcard", "-o", "id_card_side=back", "--shard", "2/3", "--qps", "2.5", "x.pdf"});
    EXPECT_EQ(full.args.kind->member, pv::TRequestType::idcard);
    EXPECT_EQ(full.args.values.idCardSide, "反面");
    EXPECT_EQ(full.args.shard, std::pair(2, 3));
    EXPECT_EQ(full.args.qps, 2.5);
    EXPECT_EQ(full.args.parallel, 2);
    EXPECT_THAT(full.args.inputs, testing::ElementsAre("x.pdf"));
}

const std::string kOk = R"({"log_id":1,"words_result_num":1,"words_result":[{"words":"hello"}]})";
const std::string kToken = R"({"access_token":"24.new","expires_in":2592000})";

struct Result {
    int exit = -1;
    std::string out;
    std::string err;
};

// A portable copy of the program in a folder of its own, with config.cfg pointing both
// hosts at the test server.
class CliTest : public testing::Test {
protected:
    CliTest() {
        fs::create_directories(dir_ / "app");
        fs::copy_file(PELLAVINE_CLI_PATH, dir_ / "app" / "pellavine-cli");
        dir_.Write("app/config.cfg", pvtest::ServiceConfig(server_.HostPort(), ca_.string()));
        server_.SetAnswer("/oauth/2.0/token",
                          Answer(200, kToken, {{"Date", "Tue, 15 Dec 2026 12:00:00 GMT"}}));
        server_.SetAnswer(Answer(200, kOk));
    }

    void Picture(const std::string& name) const {
        fs::create_directories((dir_ / name).parent_path());
        QImage picture(32, 16, QImage::Format_RGB32);
        picture.fill(Qt::white);
        ASSERT_TRUE(picture.save(QString::fromStdString((dir_ / name).string()), "PNG"));
    }

    // Runs the program with these arguments and environment additions; `during` runs with
    // its process id while it runs.
    Result Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               const std::function<void(pid_t)>& during = {}) const {
        pvtest::ChildOptions options;
        options.argv = {(dir_ / "app" / "pellavine-cli").string()};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        std::vector<std::string> envStore;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            if (!entry.starts_with("PELLAVINE_API_KEY=") &&
                !entry.starts_with("PELLAVINE_SECRET_KEY=")) {
                envStore.emplace_back(entry);
            }
        }
        envStore.insert(envStore.end(), env.begin(), env.end());
        options.env = std::move(envStore);
        options.stdoutFile = dir_ / "stdout";
        options.stderrFile = dir_ / "stderr";
        options.workDir = dir_.path();

        pvtest::ChildProcess child(options);
        Result result;
        if (!child.Started()) {
            ADD_FAILURE() << "cannot start " << options.argv[0];
            return result;
        }
        if (during) {
            during(child.Pid());
        }
        result.exit = child.Wait();
        result.out = ReadFile(options.stdoutFile);
        result.err = ReadFile(options.stderrFile);
        return result;
    }

    std::size_t Recognitions() const {
        std::size_t count = 0;
        for (const auto& r : server_.Requests()) {
            count += r.path.starts_with("/rest/") ? 1 : 0;
        }
        return count;
    }
    std::size_t TokenRequests() const { return server_.Requests().size() - Recognitions(); }

    pvtest::TempDir dir_;
    fs::path ca_ = pvtest::WriteTestCa(dir_.path());
    HttpsServer server_;
    const std::vector<std::string> keys_{"PELLAVINE_API_KEY=AK", "PELLAVINE_SECRET_KEY=SK"};
};

TEST_F(CliTest, KeysFromTheEnvironmentAndTheCachedToken) {
    Picture("a.png");
    // No cached token and no keys: status 3, nothing sent.
    Result r = Run({"a.png"});
    EXPECT_EQ(r.exit, 3);
    EXPECT_THAT(r.err, HasSubstr("PELLAVINE_API_KEY"));
    EXPECT_EQ(server_.Requests().size(), 0U);

    // The keys get a token, cached for the next run as the window caches it.
    r = Run({"a.png"}, keys_);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "hello\n");
    EXPECT_EQ(TokenRequests(), 1U);
    EXPECT_THAT(server_.Requests().front().body, HasSubstr("client_id=AK"));
    EXPECT_THAT(ReadFile(dir_ / "app" / "Token.ini"), HasSubstr("access_token=24.new"));
    EXPECT_THAT(server_.Requests().back().target, HasSubstr("access_token=24.new"));

    r = Run({"--json", "a.png"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\"words\""));
    EXPECT_EQ(TokenRequests(), 1U);

    // A token that the service refuses is renewed with the keys.
    server_.SetAnswer(Answer(200, R"({"error_code":110,"error_msg":"Access token invalid"})"));
    r = Run({"a.png"});
    EXPECT_EQ(r.exit, 3) << r.err;
    EXPECT_THAT(r.err, HasSubstr("PELLAVINE_API_KEY"));

    // A refused token request.
    fs::remove(dir_ / "app" / "Token.ini");
    server_.SetAnswer("/oauth/2.0/token", Answer(401, R"({"error":"invalid_client"})"));
    r = Run({"a.png"}, keys_);
    EXPECT_EQ(r.exit, 3);
    EXPECT_THAT(r.err, HasSubstr("401"));
}

// A Token.ini that cannot keep a new token: the token still serves the run, a refused one is
// renewed all the same, and one line on stderr says why nothing was cached.
TEST_F(CliTest, ATokenThatCannotBeCachedStillServesTheRun) {
    Picture("in/a.png");
    Picture("in/b.png");
    fs::create_directory(dir_ / "app" / "Token.ini");
    std::atomic<int> tokens{0};
    server_.SetResponder([&](const pvtest::ReceivedRequest& request) {
        if (request.path == "/oauth/2.0/token") {
            return Answer(200, R"({"access_token":"24.t)" + std::to_string(++tokens) +
                                   R"(","expires_in":2592000})");
        }
        if (request.target.ends_with("access_token=24.t1")) {
            return Answer(200, R"({"error_code":110,"error_msg":"Access token invalid"})");
        }
        return Answer(200, kOk);
    });

    const Result r = Run({"-O", "out", "in"}, keys_);

    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "pellavine-cli: Unable to write to " +
                         (fs::canonical(dir_ / "app") / "Token.ini").string() +
                         "; the new token serves this run only\n");
    EXPECT_EQ(tokens.load(), 2);
    EXPECT_EQ(ReadFile(dir_ / "out" / "a.png.txt"), "hello");
    EXPECT_EQ(ReadFile(dir_ / "out" / "b.png.txt"), "hello");
    EXPECT_TRUE(fs::is_directory(dir_ / "app" / "Token.ini"));
}

TEST_F(CliTest, ExitCodes) {
    Picture("in/a.png");
    Picture("in/b.png");
    dir_.Write("in/skip.txt", "not a picture");

    Result r = Run({"-O", "out", "in"}, keys_);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "out" / "a.png.txt"), "hello");
    EXPECT_TRUE(fs::exists(dir_ / "out" / "b.png.json"));
    EXPECT_EQ(r.err, "");  // not a terminal: no progress

    // Run again: nothing is sent.
    r = Run({"-O", "out", "--jsonl", "-", "in"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(Recognitions(), 2U);

    // A missing input fails, named on stderr; the others are done.
    r = Run({"--jsonl", "list.jsonl", "in/a.png", "missing.png"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, HasSubstr("failed: missing.png"));
    EXPECT_THAT(ReadFile(dir_ / "list.jsonl"), HasSubstr(R"({"input":"missing.png","error":)"));

    r = Run({"-j", "x", "in"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_THAT(r.err, HasSubstr("usage: pellavine-cli"));

    // The daily limit: nothing is lost, the run stops with the reason.
    server_.SetAnswer(
        Answer(200, R"({"error_code":17,"error_msg":"Open api daily request limit reached"})"));
    r = Run({"-O", "out2", "in"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, HasSubstr("Open api daily request limit reached"));
    EXPECT_FALSE(fs::exists(dir_ / "out2" / "a.png.json"));
}

TEST_F(CliTest, SigtermCancelsTheCallsAndExits130) {
    Picture("in/a.png");
    Picture("in/b.png");
    Picture("in/c.png");
    Run({"--jsonl", "/dev/null", "in/a.png"}, keys_);  // caches a token
    pvtest::CannedAnswer silent = Answer(200, kOk);
    silent.delivery = pvtest::CannedAnswer::Delivery::Silent;
    server_.SetAnswer(silent);
    const std::size_t before = Recognitions();
    const auto start = std::chrono::steady_clock::now();
    const Result r = Run({"-O", "out", "in"}, {}, [&](pid_t pid) {
        while (Recognitions() < before + 2 && std::chrono::steady_clock::now() - start < 10s) {
            std::this_thread::sleep_for(10ms);
        }
        kill(pid, SIGTERM);
    });
    EXPECT_EQ(r.exit, 130) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(dir_ / "out") || fs::is_empty(dir_ / "out", ec));
}

TEST_F(CliTest, ShardsCoverEveryItemExactlyOnce) {
    for (int i = 0; i < 12; ++i) {
        Picture("in/d" + std::to_string(i % 3) + "/p" + std::to_string(i) + ".png");
    }
    Run({"--jsonl", "/dev/null", "in/d0/p0.png"}, keys_);  // caches a token
    const std::size_t before = Recognitions();
    // Each shard writes to a folder of its own: an item taken twice would show.
    std::set<std::string> answered;
    for (int k = 0; k < 3; ++k) {
        const std::string out = "out" + std::to_string(k);
        const Result r = Run({"-O", out, "--shard", std::to_string(k) + "/3", "in"});
        EXPECT_EQ(r.exit, 0) << r.err;
        for (const auto& entry : fs::recursive_directory_iterator(dir_ / out)) {
            if (entry.path().extension() == ".json") {
                EXPECT_TRUE(answered.insert(entry.path().lexically_relative(dir_ / out)).second)
                    << entry.path();
            }
        }
    }
    EXPECT_EQ(answered.size(), 12U);
    EXPECT_EQ(Recognitions() - before, 12U);
}

}  // namespace
