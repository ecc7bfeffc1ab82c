// pellavine-cli: the arguments it takes, and the program itself, run as a portable copy
// (config.cfg beside it) against local HTTPS servers: exit codes, the keys from the
// environment and the cached token, signals, and --shard.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poppler-qt6.h>

#include <QImage>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch/BatchItems.h"
#include "batch/BatchLock.h"
#include "cli/CliArgs.h"
#include "cli/Printable.h"
#include "platform/Text.h"
#include "support/ChildProcess.h"
#include "support/HttpsFixture.h"
#include "support/TempDir.h"
#include "support/TestPictures.h"
#include "support/XlsxReader.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pvtest::Answer;
using pvtest::HttpsServer;
using pvtest::ReadFile;
using testing::HasSubstr;
using testing::Not;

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
        {{"--jsonl", "-", "-j", "4", "--qps", "2.5", "--shard", "2/3", "--force", "--follow-links",
          "a", "b"},
         ""},
        {{"--", "-odd-name.png"}, ""},
        {{}, "no input"},
        {{"a", "b"}, "several inputs need -O DIR, --jsonl or --pdf-join"},
        {{"-k", "nothing", "a"}, "unknown kind nothing"},
        // In the command line's words, with the option that mends it.
        {{"-k", "idcard", "a"},
         "an identity card needs its side: -o id_card_side=front or -o id_card_side=back"},
        {{"-k", "accurate_basic", "-O", "o", "a.png", "https://h/b.png"},
         "通用文字识别（高精度版） (accurate_basic) takes no picture URL: https://h/b.png"},
        {{"a.png", "-"},
         "\"-\" is no input: standard input is not read; give files, folders or URLs"},
        {{"-o", "language_type", "a"}, "-o takes KEY=VALUE, not language_type"},
        {{"-o", "language_type=XYZ", "a"}, "invalid value XYZ for language_type"},
        {{"-o", "id_card_side=front", "a"}, "id_card_side is not an option of 通用文字识别"},
        {{"-j", "0", "a"}, "-j takes a number of calls from 1 to 64, not 0"},
        {{"--qps", "-1", "a"},
         "--qps takes 0 (no pace) or a number of requests a second of at least one a day "
         "(1/86400), not -1"},
        {{"--qps", "1e-10", "a"},
         "--qps takes 0 (no pace) or a number of requests a second of at least one a day "
         "(1/86400), not 1e-10"},
        {{"--qps", "0", "a"}, ""},
        {{"--shard", "3/3", "a"}, "--shard takes K/N with 0 <= K < N, not 3/3"},
        {{"--shard", "1", "a"}, "--shard takes K/N with 0 <= K < N, not 1"},
        {{"--api-key", "x", "a"}, "unknown option --api-key"},
        {{"--no-keyring", "a"}, ""},
        {{"a", "-O"}, "-O needs a value"},
        {{"-k", "form", "--table", "xlsx", "-O", "out", "a.pdf"}, ""},
        {{"--table", "csv", "a.png"},
         "--table needs -O DIR: the table files go beside the answers"},
        {{"--table", "ods", "-O", "out", "a.png"}, "--table takes xlsx or csv, not ods"},
        {{"--pdf", "a.png"}, "--pdf needs -O DIR: the PDFs go beside the answers"},
        {{"--pdf-join", "all.pdf", "a.png", "b.pdf"}, ""},
        {{"--pdf", "-O", "out", "--shard", "0/2", "a.png"},
         "--pdf and --pdf-join take a whole run, not a --shard of it"},
        {{"--text", "words", "a.png"}, "--text takes lines or paragraphs, not words"},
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

    // A searchable PDF needs the lines' places: the located kind is asked instead, with the
    // options given.
    const pv::cli::Parsed located = pv::cli::ParseArgs(
        {"-k", "accurate_basic", "-o", "probability=true", "--pdf-join", "all.pdf", "a.png"});
    EXPECT_EQ(located.args.kind->member, pv::TRequestType::accurate);
    EXPECT_EQ(located.args.unlocatedKind->member, pv::TRequestType::accurate_basic);
    const pv::cli::Parsed already = pv::cli::ParseArgs({"-k", "general", "--pdf-join", "a", "b"});
    EXPECT_EQ(already.args.unlocatedKind, nullptr);

    // --help names every kind by its display name and its endpoint.
    const std::string usage = pv::cli::Usage();
    EXPECT_THAT(usage, HasSubstr("  通用文字识别  general_basic\n"));
    EXPECT_THAT(usage, HasSubstr("  身份证识别  idcard\n"));
    EXPECT_THAT(usage, HasSubstr("\"-\" is no input"));
}

TEST(PrintableTest, ControlCharactersAreEscapedAndUtf8Passes) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"图片 café", "图片 café"},
        {"a\nb\tc\r", "a\\012b\\011c\\015"},
        {"\x1B]0;title\x07\x7F", "\\033]0;title\\007\\177"},
        {"\xC2\x9B"
         "31m",
         "\\302\\23331m"},         // U+009B, the one-character CSI
        {"\xC2\xA0", "\xC2\xA0"},  // U+00A0, no control
        {"a\\012b", "a\\\\012b"},  // a name's own backslash stays told apart
        {std::string("nul\0end", 7), "nul\\000end"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pv::cli::Printable(c.text), c.shown) << c.shown;
    }
}

const std::string kOk = R"({"log_id":1,"words_result_num":1,"words_result":[{"words":"hello"}]})";
const std::string kToken = R"({"access_token":"24.new","expires_in":2592000})";

struct Result {
    int exit = -1;
    std::string out;
    std::string err;  // without the line below, which the other lines are checked apart from
    bool saidKeysFromEnvironment = false;
};

const std::string kKeysFromEnvironment =
    "pellavine-cli: keys from the environment (PELLAVINE_API_KEY, PELLAVINE_SECRET_KEY)\n";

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
        // Never the keyring of whoever runs the tests (keyring_test.cpp starts one of its own).
        envStore.emplace_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/pellavine-test-bus");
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
        if (const auto at = result.err.find(kKeysFromEnvironment); at != std::string::npos) {
            result.saidKeysFromEnvironment = true;
            result.err.erase(at, kKeysFromEnvironment.size());
        }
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
    EXPECT_TRUE(r.saidKeysFromEnvironment);  // where they came from, never what they are
    EXPECT_THAT(r.err, Not(HasSubstr("AK")));
    EXPECT_EQ(r.out, "hello\n");
    EXPECT_EQ(TokenRequests(), 1U);
    EXPECT_THAT(server_.Requests().front().body, HasSubstr("client_id=AK"));
    EXPECT_THAT(ReadFile(dir_ / "app" / "Token.ini"), HasSubstr("access_token=24.new"));
    EXPECT_THAT(server_.Requests().back().target, HasSubstr("access_token=24.new"));

    r = Run({"--json", "a.png"}, keys_);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_FALSE(r.saidKeysFromEnvironment);  // the cached token needs none
    EXPECT_THAT(r.out, HasSubstr("\"words\""));
    EXPECT_EQ(TokenRequests(), 1U);

    // A token that the service refuses is renewed with the keys.
    server_.SetAnswer(Answer(200, R"({"error_code":110,"error_msg":"Access token invalid"})"));
    r = Run({"a.png"});
    EXPECT_EQ(r.exit, 3) << r.err;
    EXPECT_THAT(r.err, HasSubstr("PELLAVINE_API_KEY"));

    // A refused token request: the service's own reason, and the status.
    fs::remove(dir_ / "app" / "Token.ini");
    server_.SetAnswer(
        "/oauth/2.0/token",
        Answer(401, R"({"error_description":"unknown client id","error":"invalid_client"})"));
    r = Run({"a.png"}, keys_);
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(
        r.err,
        "pellavine-cli: token request failed: unknown client id (HTTP/1.1 401 Unauthorized)\n");
    EXPECT_TRUE(r.saidKeysFromEnvironment);
}

// A cached token that the service refuses, and no keys to get another: said once for the
// run, not once per item.
TEST_F(CliTest, ARefusedCachedTokenIsToldOnce) {
    for (int i = 0; i < 4; ++i) {
        Picture("in/p" + std::to_string(i) + ".png");
    }
    Run({"--jsonl", "/dev/null", "in/p0.png"}, keys_);  // caches a token
    server_.SetAnswer(Answer(200, R"({"error_code":110,"error_msg":"Access token invalid"})"));
    const Result r = Run({"-j", "4", "-O", "out", "in"});
    EXPECT_EQ(r.exit, 3);
    EXPECT_EQ(r.err.find("refused the cached token"), r.err.rfind("refused the cached token"))
        << r.err;
    EXPECT_THAT(r.err,
                HasSubstr("pellavine-cli: the service refused the cached token; set "
                          "PELLAVINE_API_KEY and PELLAVINE_SECRET_KEY to request a new one\n"));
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

    // A missing input fails, named on stderr in English; the others are done.
    r = Run({"--jsonl", "list.jsonl", "in/a.png", "missing.png", "in/skip.txt"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, HasSubstr("failed: missing.png: No such file or directory\n"));
    EXPECT_THAT(r.err, HasSubstr("failed: in/skip.txt: not a JPEG, PNG, BMP or PDF file\n"));
    EXPECT_THAT(ReadFile(dir_ / "list.jsonl"),
                HasSubstr(R"({"input":"missing.png","error":"No such file or directory"})"));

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

// Where the answers cannot go, nothing is sent, not even for a token: the reason is the
// system's, and the run is over before it began.
TEST_F(CliTest, UnwritableOutputsAreToldBeforeAnythingIsSent) {
    Picture("in/a.png");
    Picture("in/b.png");
    dir_.Write("file", "a file, not a folder");
    Result r = Run({"-O", "file/out", "in"}, keys_);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "pellavine-cli: Unable to write to file/out: Not a directory\n");
    r = Run({"--jsonl", "file/list.jsonl", "in"}, keys_);
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err, "pellavine-cli: Unable to write to file/list.jsonl: Not a directory\n");
    if (geteuid() != 0) {  // root writes whatever the mode says
        fs::create_directory(dir_ / "locked");
        fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        r = Run({"-O", "locked", "in"}, keys_);
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.err, "pellavine-cli: Unable to write to locked: Permission denied\n");
    }
    EXPECT_TRUE(server_.Requests().empty());
}

// A second run on an output folder says so and sends nothing, not even for a token; the
// shards of one run share it.
TEST_F(CliTest, AnOutputFolderInUseStopsTheRunBeforeAnythingIsSent) {
    for (int i = 0; i < 4; ++i) {
        Picture("in/p" + std::to_string(i) + ".png");
    }
    fs::create_directories(dir_ / "out");
    pv::OutputFolderLock shard;
    ASSERT_FALSE(shard.Take(dir_ / "out", std::pair(1, 2)).Has());
    Result r = Run({"-O", "out", "in"}, keys_);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "pellavine-cli: another run is using the output folder out\n");
    EXPECT_TRUE(server_.Requests().empty());

    r = Run({"-O", "out", "--shard", "0/2", "in"}, keys_);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_GT(Recognitions(), 0U);
}

// A folder where an answer goes: the answer takes another name instead of failing on
// every run.
TEST_F(CliTest, AFolderWhereAnAnswerGoesIsNoFailure) {
    Picture("in/x.png");
    fs::create_directories(dir_ / "out" / "x.png.json");
    Result r = Run({"-O", "out", "in"}, keys_);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "out" / "x (2).png.txt"), "hello");
    r = Run({"-O", "out", "in"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Recognitions(), 1U);
}

// A file name or a service's message with control characters in it cannot drive the
// terminal that shows stderr.
TEST_F(CliTest, ControlCharactersReachStderrEscaped) {
    Picture("in/e\x1B[2Jx.png");
    server_.SetAnswer(
        Answer(200, R"({"error_code":216201,"error_msg":"图片\nbad\u001b]0;owned\u0007 \\ end"})"));
    const Result r = Run({"--jsonl", "/dev/null", "in"}, keys_);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err,
              "failed: in/e\\033[2Jx.png: 图片\\012bad\\033]0;owned\\007 \\\\ end (216201)\n");
}

// A service whose port is closed: one line for the run, not one per item, and status 1.
TEST_F(CliTest, AnUnreachableServiceStopsTheRun) {
    for (int i = 0; i < 10; ++i) {
        Picture("in/p" + std::to_string(i) + ".png");
    }
    Run({"--jsonl", "/dev/null", "in/p0.png"}, keys_);  // caches a token
    const std::string closed = "127.0.0.1:" + std::to_string(pvtest::ClosedPort());
    dir_.Write("app/config.cfg", pvtest::ServiceConfig(closed, ca_.string()));
    const Result r = Run({"-O", "out", "in"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, testing::StartsWith("stopped: the service cannot be reached ("));
    EXPECT_THAT(r.err, testing::EndsWith("; 0 done, 10 not done (run again to go on)\n"));
    EXPECT_EQ(std::ranges::count(r.err, '\n'), 1) << r.err;
}

// An input that gives nothing is named; a run with nothing at all is no success.
TEST_F(CliTest, InputsThatGiveNoItemAreNamed) {
    Picture("in/a.png");
    fs::create_directories(dir_ / "empty");
    Result r = Run({"empty"}, keys_);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err,
              "pellavine-cli: empty: no JPEG, PNG, BMP or PDF file in it\n"
              "pellavine-cli: nothing to recognise\n");
    r = Run({"--jsonl", "/dev/null", "empty", "in"}, keys_);
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, "pellavine-cli: empty: no JPEG, PNG, BMP or PDF file in it\n");
    // Inputs that all fail as listed need no token: each is named with its reason.
    fs::remove(dir_ / "app" / "Token.ini");
    fs::create_symlink("loop", dir_ / "loop");
    r = Run({"-O", "out", "missing.png", "loop"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, HasSubstr("failed: missing.png: No such file or directory\n"));
    EXPECT_THAT(r.err,
                HasSubstr("failed: loop: cannot be read: Too many levels of symbolic links\n"));
    EXPECT_EQ(std::ranges::count(r.err, '\n'), 2) << r.err;
    if (geteuid() != 0) {  // root reads whatever the mode says
        Picture("in/sub/b.png");
        fs::permissions(dir_ / "in" / "sub", fs::perms::none);
        fs::create_directory(dir_ / "closed");
        fs::permissions(dir_ / "closed", fs::perms::none);
        r = Run({"--jsonl", "/dev/null", "in", "closed"});
        fs::permissions(dir_ / "in" / "sub", fs::perms::owner_all);
        EXPECT_EQ(r.exit, 1);
        EXPECT_THAT(r.err, HasSubstr("failed: in/sub: cannot be read: Permission denied\n"));
        EXPECT_THAT(r.err, HasSubstr("failed: closed: cannot be read: Permission denied\n"));
    }
}

// A link in a folder to a file outside it is a failed item of its own, read only with
// --follow-links; and only a file whose bytes are a picture's is ever sent.
TEST_F(CliTest, LinksOutsideAFolderAreFollowedOnlyWhenAsked) {
    Picture("in/a.png");
    Picture("elsewhere/photo.png");
    dir_.Write("elsewhere/shadow", "root:$6$salt$hash:19000:0:99999:7:::");
    fs::create_symlink(dir_ / "elsewhere" / "photo.png", dir_ / "in" / "photo.png");
    fs::create_symlink(dir_ / "elsewhere" / "shadow", dir_ / "in" / "shadow.png");

    Result r = Run({"-O", "out", "in"}, keys_);
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.err, HasSubstr("failed: in/photo.png: the link points outside its folder "
                                 "(--follow-links sends it)\n"));
    EXPECT_THAT(r.err, HasSubstr("failed: in/shadow.png: the link points outside its folder"));
    EXPECT_EQ(Recognitions(), 1U);

    r = Run({"--follow-links", "-O", "out", "in"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "failed: in/shadow.png: not a JPEG, PNG, BMP or PDF file\n");
    EXPECT_EQ(Recognitions(), 2U);
    EXPECT_EQ(ReadFile(dir_ / "out" / "photo.png.txt"), "hello");
}

// What goes to standard output: each item's text under its name when there are several, the
// error answer too with --json; and JSON lines that stay UTF-8 for any file name.
TEST_F(CliTest, WhatIsPrinted) {
    Picture("in/a.png");
    Picture("in/b.png");
    Result r = Run({"in"}, keys_);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "==> in/a.png <==\nhello\n\n==> in/b.png <==\nhello\n");
    r = Run({"in/a.png"});
    EXPECT_EQ(r.out, "hello\n");

    const std::string refused = R"({"error_code":216201,"error_msg":"image format error"})";
    server_.SetAnswer(Answer(200, refused));
    r = Run({"--json", "in/a.png"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.out, HasSubstr("216201"));
    EXPECT_THAT(r.err, HasSubstr("failed: in/a.png: image format error (216201)\n"));

    server_.SetAnswer(Answer(200, kOk));
    fs::create_directory(dir_ / "odd");
    fs::copy_file(dir_ / "in" / "a.png", dir_ / "odd" / "caf\xE9.png");  // not through Qt
    r = Run({"--jsonl", "-", "odd"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(pv::IsValidUtf8(r.out)) << r.out;
    EXPECT_THAT(r.out, testing::StartsWith(R"({"input_bytes":"odd/caf%E9.png","input":"odd/caf)"
                                           "\xEF\xBF\xBD"
                                           R"(.png","answer":{)"));

    r = Run({"-"});
    EXPECT_EQ(r.exit, 2);
    r = Run({"--help"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_THAT(r.out, HasSubstr("  通用文字识别（高精度版）  accurate_basic\n"));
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
    // Nothing but the lock file that the run held.
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out", ec)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(left, testing::IsSubsetOf({".pellavine.lock"}));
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

// The shards of a run share the account's pace, from --qps or config.cfg: each says its share
// and keeps to it.
TEST_F(CliTest, AShardKeepsToItsShareOfTheAccountsPace) {
    Picture("one/a.png");
    for (int i = 0; i < 12; ++i) {
        Picture("in/p" + std::to_string(i) + ".png");
    }
    Run({"--jsonl", "/dev/null", "one"}, keys_);  // caches a token
    const struct {
        std::vector<std::string> args;
        std::string config;  // [service] lines
        std::string said;
    } cases[] = {
        {{"--shard", "1/4", "--qps", "10"},
         "",
         "pellavine-cli: shard 1/4 keeps to 2.5 requests a second, its share of the account's "
         "10\n"},
        {{"--shard", "2/3"},
         "qps=10\r\n",
         "pellavine-cli: shard 2/3 keeps to 3.333 requests a second, its share of the account's "
         "10\n"},
        {{"--shard", "2/3", "--qps", "0"}, "qps=10\r\n", ""},  // no pace to share
        {{"--qps", "100"}, "", ""},                            // a whole run
    };
    for (const auto& c : cases) {
        dir_.Write("app/config.cfg",
                   pvtest::ServiceConfig(server_.HostPort(), ca_.string(), c.config));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--jsonl", "/dev/null", "one"});
        const Result r = Run(args);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.err, c.said) << c.args[0] << " " << c.args[1];
    }

    // Shard 0 of 4 with --qps 40 sends 10 a second, one every 103 ms (40 a second would be
    // one every 26 ms). One connection (-j 1), whose handshake adds 100 ms once.
    const std::vector<std::string> inputs{(dir_ / "in").string()};
    const std::size_t mine =
        std::ranges::count_if(pv::ListBatchItems(inputs),
                              [](const pv::BatchItem& item) { return pv::ShardOf(item, 4) == 0; });
    ASSERT_GE(mine, 3U);
    dir_.Write("app/config.cfg", pvtest::ServiceConfig(server_.HostPort(), ca_.string()));
    const std::size_t before = server_.Requests().size();
    const Result r =
        Run({"--shard", "0/4", "--qps", "40", "-j", "1", "--jsonl", "/dev/null", "in"});
    EXPECT_EQ(r.exit, 0) << r.err;
    std::vector<pvtest::ReceivedRequest> sent = server_.Requests();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    std::erase_if(sent,
                  [](const pvtest::ReceivedRequest& q) { return !q.path.starts_with("/rest/"); });
    ASSERT_EQ(sent.size(), mine);
    std::ranges::sort(sent, {}, &pvtest::ReceivedRequest::at);
    EXPECT_GE(sent.back().at - sent.front().at, static_cast<int>(mine - 1) * 103ms - 30ms);
}

// --table: a workbook beside each answer that holds a table, a line on stderr for one that
// holds none.
TEST_F(CliTest, TableFilesBesideTheAnswers) {
    Picture("in/t.png");
    server_.SetAnswer(Answer(200, R"({"log_id":1,"forms_result_num":1,"forms_result":[{)"
                                  R"("header":[{"words":"清单"}],"footer":[{"words":"合计"}],)"
                                  R"("body":[{"row":[0],"column":[0,1],"words":"品名"},)"
                                  R"({"row":1,"column":0,"words":"笔"},)"
                                  R"({"row":1,"column":1,"words":"2"}]}]})"));
    Result r = Run({"-k", "form", "--table", "xlsx", "-O", "out", "in"}, keys_);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const pvtest::XlsxSheet sheet = pvtest::ReadXlsxSheet(dir_ / "out" / "t.png.xlsx", 1);
    EXPECT_EQ(sheet.cells,
              (std::map<std::string, std::string>{
                  {"A1", "清单"}, {"A2", "品名"}, {"A3", "笔"}, {"B3", "2"}, {"A4", "合计"}}));
    EXPECT_THAT(sheet.merged, testing::ElementsAre("A2:B2"));

    server_.SetAnswer(Answer(200, R"({"log_id":1,"forms_result_num":0,"forms_result":[]})"));
    r = Run({"-k", "form", "--table", "csv", "-O", "out2", "in"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "in/t.png: no table in the answer\n");
    EXPECT_TRUE(fs::exists(dir_ / "out2" / "t.png.json"));
    EXPECT_FALSE(fs::exists(dir_ / "out2" / "t.png.csv"));
}

// --pdf: a picture becomes a page, a PDF keeps its pages, both with the words over them;
// --pdf-join: every page in one file; --text paragraphs: the lines joined. general_basic is
// asked as general, and said once.
TEST_F(CliTest, SearchablePdfsAndParagraphs) {
    Picture("in/a.png");
    pvtest::WritePdf(dir_ / "in" / "b.pdf", 2);
    server_.SetAnswer(Answer(
        200, R"({"log_id":1,"words_result_num":2,"words_result":[)"
             R"({"location":{"left":1,"top":1,"width":20,"height":5},"words":"合同编号"},)"
             R"({"location":{"left":1,"top":7,"width":8,"height":5},"words":"有限公司"}]})"));
    const Result r = Run({"--pdf", "--pdf-join", "all.pdf", "--text", "paragraphs", "-O", "out",
                          "in", "https://example.com/c.png"},
                         keys_);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err,
              "pellavine-cli: --pdf: asking general instead of general_basic, whose answers do "
              "not say where the lines are\n"
              "pellavine-cli: https://example.com/c.png: a picture given by URL gives no page to "
              "the searchable PDF\n");
    for (const auto& request : server_.Requests()) {
        if (request.path.starts_with("/rest/")) {
            EXPECT_EQ(request.path, "/rest/2.0/ocr/v1/general");
        }
    }
    EXPECT_EQ(ReadFile(dir_ / "out" / "b.pdf.p2.txt"), "合同编号有限公司");

    auto pages = [](const fs::path& file) {
        const auto doc = Poppler::Document::load(QString::fromStdString(file.string()));
        std::vector<std::string> texts;
        for (int i = 0; doc && i < doc->numPages(); ++i) {
            texts.push_back(doc->page(i)->text(QRectF()).simplified().toStdString());
        }
        return texts;
    };
    EXPECT_THAT(pages(dir_ / "out" / "a.png.pdf"), testing::ElementsAre("合同编号 有限公司"));
    EXPECT_THAT(pages(dir_ / "out" / "b.pdf"),
                testing::ElementsAre(HasSubstr("Page 1"), HasSubstr("Page 2")));
    EXPECT_THAT(pages(dir_ / "out" / "b.pdf")[1], HasSubstr("合同编号"));
    EXPECT_THAT(
        pages(dir_ / "all.pdf"),
        testing::ElementsAre("合同编号 有限公司", HasSubstr("Page 1"), HasSubstr("Page 2")));
}

}  // namespace
