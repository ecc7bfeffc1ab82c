// pellavine-standin as a process: its arguments, and a clean exit on SIGTERM and SIGINT
// that lets the request under way finish.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <regex>
#include <thread>

#include "StandinHarness.h"

namespace standintest {
namespace {

class Child {
public:
    Child(const std::vector<std::string>& args, const pvtest::TempDir& dir)
        : out_(dir / "stdout.txt"), err_(dir / "stderr.txt") {
        std::vector<std::string> all = {STANDIN_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (posix_spawn(&pid_, STANDIN_EXE, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }

    ~Child() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t Pid() const { return pid_; }
    std::string Out() const { return pvtest::ReadFile(out_); }
    std::string Err() const { return pvtest::ReadFile(err_); }

    // The port from the start-up line, or 0 if the process ended or took too long.
    int WaitForPort() {
        const std::regex listening(R"(listening on https://127\.0\.0\.1:(\d+))");
        for (int i = 0; i < 600; ++i) {
            std::smatch m;
            const std::string out = Out();
            if (std::regex_search(out, m, listening)) {
                return std::stoi(m[1]);
            }
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                exited_ = true;
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    // The exit code, or -1 for a signal or a process still running after 60 s.
    int Wait() {
        for (int i = 0; !exited_ && i < 1200; ++i) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                exited_ = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

private:
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
};

std::vector<std::string> GoodArgs() {
    const Certs& certs = TestCerts();
    return {"--listen",         "127.0.0.1:0", "--cert", certs.cert.string(), "--key",
            certs.key.string(), "--api-key",   kApiKey,  "--secret-key",      kSecretKey};
}

std::unique_ptr<httplib::SSLClient> ClientFor(int port) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path(TestCerts().ca.c_str());
    client->enable_server_certificate_verification(true);
    client->set_read_timeout(std::chrono::seconds(120));
    // As libcurl, the real client, does.
    client->set_tcp_nodelay(true);
    return client;
}

TEST(StandinProcess, RefusesBadArgumentsWithAMessage) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Certs& certs = TestCerts();
    auto with = [](std::vector<std::string> args, const std::string& name,
                   const std::string& value) {
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == name) {
                args[i + 1] = value;
            }
        }
        return args;
    };
    const std::vector<Case> cases = {
        {{}, 2, "is required"},
        {{"--cert", certs.cert.string()}, 2, "is required"},
        {with(GoodArgs(), "--listen", "127.0.0.1"), 2, "--listen wants HOST:PORT"},
        {with(GoodArgs(), "--listen", "127.0.0.1:70000"), 2, "--listen wants HOST:PORT"},
        {{"--colour", "blue"}, 2, "unknown option --colour"},
        {{"--cert"}, 2, "missing value after --cert"},
        {[&] {
             auto args = GoodArgs();
             args.insert(args.end(), {"--token-lifetime", "0"});
             return args;
         }(),
         2, "--token-lifetime wants seconds"},
        {with(GoodArgs(), "--cert", "/nonexistent/server.pem"), 1,
         "cannot load the certificate /nonexistent/server.pem"},
        {with(GoodArgs(), "--key", certs.ca.string()), 1, "cannot load the private key"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        pvtest::TempDir dir;
        Child child(c.args, dir);
        EXPECT_EQ(child.Wait(), c.exitCode);
        EXPECT_NE(child.Err().find(c.message), std::string::npos) << child.Err();
    }
}

TEST(StandinProcess, SigtermLetsTheRequestUnderWayFinishThenExitsZero) {
    PictureServer pictures;
    pvtest::TempDir dir;
    Child child(GoodArgs(), dir);
    const int port = child.WaitForPort();
    ASSERT_GT(port, 0) << child.Err();

    const auto tokenRes =
        ClientFor(port)->Post("/oauth/2.0/token",
                              "grant_type=client_credentials&client_id=" + kApiKey +
                                  "&client_secret=demo-secret%2Bkey%26%3D",
                              "application/x-www-form-urlencoded");
    ASSERT_TRUE(tokenRes && tokenRes->status == 200);
    const std::string token = JsonOf(tokenRes->body).value("access_token").toString().toStdString();

    // The picture comes by URL from a server that holds it back until told: the request
    // is surely under way when the signal arrives.
    std::string answer;
    std::thread request([&] {
        const auto res = ClientFor(port)->Post(
            "/rest/2.0/ocr/v1/general_basic?access_token=" + token, "url=" + pictures.Url("/gate"),
            "application/x-www-form-urlencoded");
        answer = res ? res->body : "no answer: " + httplib::to_string(res.error());
    });
    pictures.WaitForGateRequest();
    ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
    for (int i = 0; i < 200 && child.Err().find("SIGTERM") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pictures.Open();
    request.join();

    EXPECT_TRUE(WordsOf(JsonOf(answer)).contains("Hello Pellavine OCR")) << answer;
    EXPECT_EQ(child.Wait(), 0);
    const std::string err = child.Err();
    EXPECT_NE(err.find("SIGTERM"), std::string::npos) << err;
    EXPECT_NE(err.find("POST /rest/2.0/ocr/v1/general_basic 200"), std::string::npos) << err;
}

TEST(StandinProcess, SigintWhileIdleExitsZero) {
    pvtest::TempDir dir;
    Child child(GoodArgs(), dir);
    ASSERT_GT(child.WaitForPort(), 0) << child.Err();
    ASSERT_EQ(kill(child.Pid(), SIGINT), 0);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_NE(child.Err().find("SIGINT"), std::string::npos) << child.Err();
}

}  // namespace
}  // namespace standintest
