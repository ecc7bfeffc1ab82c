// pellavine-standin as a process: its arguments, a clean exit on SIGTERM and SIGINT that
// answers every accepted request, clients that try to starve it, a full queue, and tokens
// shared between instances.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "StandinHarness.h"
#include "support/ChildProcess.h"
#include "support/Timing.h"

namespace standintest {
namespace {

// The service as a child process, its output in the test's folder.
class Child {
public:
    // args come without the program name, which Options puts in front. The folder has to outlive
    // the object, because the destructor still reads the error output from it; declare the TempDir
    // first.
    Child(const std::vector<std::string>& args, const pvtest::TempDir& dir)
        : out_(dir / "stdout.txt"), err_(dir / "stderr.txt"), process_(Options(args)) {}

    ~Child() {
        // SIGKILL cannot be ignored, so a test that leaves early neither hangs in Wait nor leaves
        // a service running. Waiting before the file is read makes sure that nothing more is
        // written to it.
        process_.Signal(SIGKILL);
        process_.Wait();
        // A sanitizer build of the service reports on its own standard error, which no
        // check would otherwise read.
        const std::string err = Err();
        const std::size_t report = err.find("Sanitizer:");
        if (report != std::string::npos) {
            // Starts the message at the beginning of the line that holds the match. Without an
            // earlier line break rfind gives npos, and npos + 1 is 0, the start of the text.
            ADD_FAILURE() << "the service reported:\n" << err.substr(err.rfind('\n', report) + 1);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return process_.Pid(); }
    std::string Out() const { return pvtest::ReadFile(out_); }
    std::string Err() const { return pvtest::ReadFile(err_); }

    // The port from the start-up line, or 0 if the process ended or took too long.
    int WaitForPort() {
        const std::regex listening(R"(listening on https://127\.0\.0\.1:(\d+))");
        // 600 rounds of 50 ms give the service 30 s to start.
        for (int i = 0; i < 600; ++i) {
            std::smatch m;
            // A named copy, because the matches in m point into this string and must not outlive
            // it.
            const std::string out = Out();
            if (std::regex_search(out, m, listening)) {
                return std::stoi(m[1]);
            }
            // A process that has ended will print no port any more, so a failed start is reported
            // at once instead of after 30 s.
            if (process_.TryWait()) {
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    // The exit code, or -1 for a signal or a process still running after 60 s.
    int Wait() {
        const std::optional<int> status = process_.WaitFor(std::chrono::seconds(60));
        // A signal, a crash and a hang all become -1, which no expected exit code equals, so
        // callers can compare with a plain number.
        return status && !process_.Signalled() ? *status : -1;
    }

private:
    // Runs while the constructor is still setting up process_, so it may use nothing but out_ and
    // err_.
    pvtest::ChildOptions Options(const std::vector<std::string>& args) const {
        pvtest::ChildOptions options;
        options.argv = {STANDIN_EXE};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.stdoutFile = out_;
        options.stderrFile = err_;
        return options;
    }

    // Must stay declared before process_: members are initialised in this order, and Options reads
    // both paths to build process_.
    std::filesystem::path out_, err_;
    pvtest::ChildProcess process_;
};

// A complete command line that starts the service. Port 0 lets the system choose, which is why
// tests ask WaitForPort. Options in more go to the end; without them the value of the secret key
// is the last element, and the test with two secrets relies on that when it replaces back().
std::vector<std::string> GoodArgs(std::vector<std::string> more = {}) {
    const Certs& certs = TestCerts();
    std::vector<std::string> args = {
        "--listen",         "127.0.0.1:0", "--cert", certs.cert.string(), "--key",
        certs.key.string(), "--api-key",   kApiKey,  "--secret-key",      kSecretKey};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

using Clock = std::chrono::steady_clock;
using pvtest::Scaled;

// A bound for what must happen at once, stretched for slow builds but still well short of
// the header deadline that a client held up behind the others would wait for.
std::chrono::milliseconds Promptly(std::chrono::milliseconds bound) {
    // With a header time of 10 s the cap is 5 s: a bound of 1 s stretched threefold stays 3 s,
    // stretched eightfold it becomes 5 s and not 8. The explicit type lets min compare durations
    // of different units.
    return std::min<std::chrono::milliseconds>(Scaled(bound),
                                               standin::HttpsServer::kHeaderTime / 2);
}

// A TCP connection to the service, closed with the object.
class Socket {
public:
    // A failed connect is just recorded, so that callers decide what it means; TlsClient then
    // skips the handshake.
    explicit Socket(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Socket() { close(fd_); }
    // A copy would close the same descriptor a second time.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Fd() const { return fd_; }
    bool Connected() const { return connected_; }
    // Whether the server closes the connection within timeout (data it sends is skipped).
    bool ClosedWithin(std::chrono::milliseconds timeout) const {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            // Waits in slices of 50 ms, so the total exceeds the time-out by little even if
            // nothing arrives.
            if (poll(&p, 1, 50) == 1) {
                char buf[4096];
                const ssize_t n = recv(fd_, buf, sizeof buf, 0);
                // 0 is an orderly close and a negative value a reset; either way the server has
                // ended the connection.
                if (n <= 0) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    int fd_;
    bool connected_ = false;
};

// TLS over a Socket, verifying the server against the test authority; for requests sent
// piece by piece and answers read later.
class TlsClient {
public:
    explicit TlsClient(int port) : socket_(port) {
        SSL_CTX_load_verify_locations(ctx_.get(), TestCerts().ca.c_str(), nullptr);
        SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
        // Applies to single reads on the socket: a server that stays silent for 30 s makes the
        // handshake or a read fail instead of blocking the test for good. Data that keeps coming
        // renews it.
        timeval timeout{30, 0};
        setsockopt(socket_.Fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        SSL_set_fd(ssl_.get(), socket_.Fd());
        ok_ = socket_.Connected() && SSL_connect(ssl_.get()) == 1;
    }
    bool Ok() const { return ok_; }
    // Failure sticks: after one failed write, or a failed handshake, ok_ stays false and later
    // calls return false without touching the connection. Loops can therefore use the result as
    // their condition.
    bool Send(std::string_view bytes) {
        ok_ = ok_ && SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
        return ok_;
    }
    // Everything until the server closes the connection (or 30 s pass).
    std::string ReadAll() {
        std::string received;
        char buf[4096];
        int n = 0;
        // Close, error and time-out all end the loop alike, so a caller judges by the text
        // received. Requests whose answer is read this way need the server to close afterwards, or
        // the call lasts until the time-out.
        while ((n = SSL_read(ssl_.get(), buf, sizeof buf)) > 0) {
            received.append(buf, static_cast<std::size_t>(n));
        }
        return received;
    }
    // For ClosedWithin. It takes bytes off the socket beneath TLS, so the connection is of no use
    // for ReadAll afterwards.
    const Socket& Raw() const { return socket_; }

private:
    // The order of the members counts twice: ssl_ is made from ctx_, and destruction runs
    // backwards, so TLS is freed before the descriptor is closed. SSL_free leaves a descriptor
    // given by SSL_set_fd open, and Socket closes it once.
    Socket socket_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{SSL_CTX_new(TLS_client_method()),
                                                           SSL_CTX_free};
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{SSL_new(ctx_.get()), SSL_free};
    bool ok_ = false;
};

// Written out as text so that a test can send it without waiting for the answer. Connection: close
// makes the server end the connection after answering, which is what ends ReadAll. The body has to
// be form-encoded already, as its size is announced as it stands.
std::string RecognitionRequest(std::string_view kind, const std::string& token,
                               const std::string& body) {
    return "POST /rest/2.0/ocr/v1/" + std::string(kind) + "?access_token=" + token +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
           "application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

long RssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // In a line such as "VmRSS:   12345 kB" the number starts after 6 characters; stol skips
        // the blanks and stops before the unit, giving 12345. Without such a line the result is
        // -1.
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// A new client and so a new connection for each call; nothing carries over from one request to the
// next.
std::unique_ptr<httplib::SSLClient> ClientFor(int port) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path(TestCerts().ca.c_str());
    client->enable_server_certificate_verification(true);
    // Generous, because some requests wait on purpose, behind a held download or in the queue.
    client->set_read_timeout(std::chrono::seconds(120));
    // As libcurl, the real client, does.
    client->set_tcp_nodelay(true);
    return client;
}

// The secret holds +, & and =, which a form body would read as a blank and as separators, hence
// the percent escapes. A failure is recorded here, but the caller goes on, with an empty token if
// the answer has none.
std::string TokenFrom(int port) {
    const auto res = ClientFor(port)->Post("/oauth/2.0/token",
                                           "grant_type=client_credentials&client_id=" + kApiKey +
                                               "&client_secret=demo-secret%2Bkey%26%3D",
                                           "application/x-www-form-urlencoded");
    EXPECT_TRUE(res && res->status == 200);
    return res ? JsonOf(res->body).value("access_token").toString().toStdString() : "";
}

// A request that passes the token check and fails right after it, without recognising.
int ErrorAfterTokenCheck(int port, const std::string& token) {
    // The unknown language is what fails, with 216100, so this code means that the token and the
    // account limits were passed. A token that is not accepted gives 110, a limit 18 or 17.
    const auto res =
        ClientFor(port)->Post("/rest/2.0/ocr/v1/general_basic?access_token=" + token,
                              "image=x&language_type=XYZ", "application/x-www-form-urlencoded");
    return res ? JsonOf(res->body).value("error_code").toInt() : -1;
}

// Exit code 2 stands for arguments that are wrong in themselves, 1 for good arguments whose files
// cannot be loaded. A service that starts in spite of them keeps running until Child::Wait gives
// up, and fails with -1.
TEST(StandinProcess, RefusesBadArgumentsWithAMessage) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Certs& certs = TestCerts();
    // Takes args by value and replaces the argument after name, so GoodArgs stays valid but for
    // one value. A name that does not occur leaves the list unchanged.
    auto with = [](std::vector<std::string> args, const std::string& name,
                   const std::string& value) {
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == name) {
                args[i + 1] = value;
            }
        }
        return args;
    };
    // 70000 is above 65535, the highest port. The last row gives a certificate where a private key
    // is wanted, so that file exists but has the wrong content.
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
        {GoodArgs({"--workers", "0"}), 2, "--workers wants a number"},
        {GoodArgs({"--qps", "-1"}), 2, "--qps wants a number"},
        {GoodArgs({"--daily", "many"}), 2, "--daily wants a number"},
        {GoodArgs({"--body-memory", "0"}), 2, "--body-memory wants mebibytes"},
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
        // A fresh folder for each case, so that a message left by an earlier one cannot satisfy
        // the check.
        pvtest::TempDir dir;
        Child child(c.args, dir);
        EXPECT_EQ(child.Wait(), c.exitCode);
        EXPECT_NE(child.Err().find(c.message), std::string::npos) << child.Err();
    }
}

TEST(StandinProcess, AccountLimitsAnswerErrors18And17) {
    pvtest::TempDir dir;
    Child child(GoodArgs({"--qps", "2", "--daily", "3"}), dir);
    const int port = child.WaitForPort();
    ASSERT_NE(port, 0) << child.Err();
    const std::string token = TokenFrom(port);  // token requests are not counted
    // Back to back, a third recognition soon meets the second's limit however fast the
    // machine is; after a refusal a pause frees the second. Refusals use none of the day's
    // three, so the fourth accepted one is the first refused for the day.
    int accepted = 0;
    int qpsRefusals = 0;
    int code = 0;
    // On a fast machine the codes run 216100, 216100, 18, a pause, 216100, 17. The 100 rounds are
    // just a stop for a service that does not reach its daily limit.
    for (int i = 0; i < 100; ++i) {
        code = ErrorAfterTokenCheck(port, token);
        if (code == 216100) {
            ++accepted;
        } else if (code == 18) {
            ++qpsRefusals;
            // Slightly more than the second over which requests are counted, so the next try is
            // not refused for the same reason.
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        } else {
            // Reached by 17 and by whatever was not expected; code keeps that value for the check
            // below.
            break;
        }
    }
    EXPECT_EQ(code, 17);
    EXPECT_EQ(accepted, 3);
    EXPECT_GE(qpsRefusals, 1);
    // Once the day is used up the limit comes before the look at the picture: image=x would
    // otherwise give 216201.
    const auto res = ClientFor(port)->Post("/rest/2.0/ocr/v1/general_basic?access_token=" + token,
                                           "image=x", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(JsonOf(res->body).value("error_msg").toString(),
              "Open api daily request limit reached");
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
    // The thread writes answer and the test reads it after join, so no lock is needed.
    std::thread request([&] {
        const auto res = ClientFor(port)->Post(
            "/rest/2.0/ocr/v1/general_basic?access_token=" + token, "url=" + pictures.Url("/gate"),
            "application/x-www-form-urlencoded");
        answer = res ? res->body : "no answer: " + httplib::to_string(res.error());
    });
    pictures.WaitForGateRequest();
    ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
    // Waits up to 2 s for the service to log the signal. Opening the gate earlier could let the
    // request finish before the shutdown had begun, and the test would show nothing.
    for (int i = 0; i < 200 && child.Err().find("SIGTERM") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pictures.Open();
    request.join();

    EXPECT_TRUE(WordsOf(JsonOf(answer)).contains("Hello Pellavine OCR")) << answer;
    EXPECT_EQ(child.Wait(), 0);
    const std::string err = child.Err();
    EXPECT_NE(err.find("SIGTERM"), std::string::npos) << err;
    // The request is logged with status 200 although it ended after the signal.
    EXPECT_NE(err.find("POST /rest/2.0/ocr/v1/general_basic 200"), std::string::npos) << err;
}

// The counterpart without work in hand: the other signal, and nothing to wait for before the exit.
TEST(StandinProcess, SigintWhileIdleExitsZero) {
    pvtest::TempDir dir;
    Child child(GoodArgs(), dir);
    ASSERT_GT(child.WaitForPort(), 0) << child.Err();
    ASSERT_EQ(kill(child.Pid(), SIGINT), 0);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_NE(child.Err().find("SIGINT"), std::string::npos) << child.Err();
}

TEST(StandinProcess, SlowAndSilentClientsDoNotHoldUpANormalOne) {
    // The service will close connections that the thread below still writes to; without this the
    // resulting SIGPIPE would end the test program.
    signal(SIGPIPE, SIG_IGN);
    pvtest::TempDir dir;
    Child child(GoodArgs(), dir);
    const int port = child.WaitForPort();
    ASSERT_GT(port, 0) << child.Err();

    // Sockets that never say a word, and clients that send their header a byte at a time.
    std::vector<std::unique_ptr<Socket>> silent;
    for (int i = 0; i < 300; ++i) {
        silent.push_back(std::make_unique<Socket>(port));
    }
    std::vector<std::unique_ptr<TlsClient>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<TlsClient>(port));
        // The handshake is complete here, so these clients are held up by their header alone,
        // whereas the silent ones have not even begun TLS.
        ASSERT_TRUE(slow.back()->Ok());
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        // 49 bytes without the blank line that would end a header. Sent round and round, they stay
        // an unfinished header however long it lasts.
        const std::string header = "POST /oauth/2.0/token HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        // 200 bytes at 100 ms take 20 s, twice the time allowed for a header. A limit that started
        // anew with each byte would let these clients stay.
        for (std::size_t i = 0; !stop && i < 200; ++i) {
            for (auto& c : slow) {
                c->Send(header.substr(i % header.size(), 1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = Clock::now();
    const std::string token = TokenFrom(port);
    EXPECT_EQ(ErrorAfterTokenCheck(port, token), 216100);
    // The time covers two connections with their handshakes, one for the token and one for the
    // request.
    EXPECT_LT(Clock::now() - start, Promptly(std::chrono::seconds(1)));

    // Handshake and header have 10 s from accepting: then both kinds are shut out.
    EXPECT_TRUE(silent.front()->ClosedWithin(standin::HttpsServer::kHeaderTime +
                                             Scaled(std::chrono::milliseconds(2000))));
    // Opened soon after the first, and its time ran on while the first was awaited, so the slack
    // alone is enough.
    EXPECT_TRUE(silent.back()->ClosedWithin(Scaled(std::chrono::milliseconds(2000))));
    for (auto& c : slow) {
        // Looks at the bare socket and leaves the SSL object alone, which the trickling thread may
        // be using at the same moment.
        EXPECT_TRUE(c->Raw().ClosedWithin(Scaled(std::chrono::milliseconds(2000))));
    }
    stop = true;
    // Must come before slow goes out of scope, as the thread works on it by reference.
    trickle.join();
}

TEST(StandinProcess, HeaderFloodsAreRefusedWithoutGrowingMemory) {
    signal(SIGPIPE, SIG_IGN);
    pvtest::TempDir dir;
    Child child(GoodArgs(), dir);
    const int port = child.WaitForPort();
    ASSERT_GT(port, 0) << child.Err();
    // One request first, so that the figure before includes what serving costs anyway.
    const std::string token = TokenFrom(port);
    const long before = RssKiB(child.Pid());

    std::vector<std::thread> floods;
    std::atomic<long long> sent{0};
    for (int i = 0; i < 4; ++i) {
        floods.emplace_back([&] {
            TlsClient c(port);
            // 7 + 1000 + 2 = 1009 bytes, so 50000 of them make the 50 MB.
            const std::string line = "X-Pad: " + std::string(1000, 'a') + "\r\n";
            if (!c.Send("GET /oauth/2.0/token HTTP/1.1\r\nHost: 127.0.0.1\r\n")) {
                return;
            }
            // 50 MB each unless the server gives up on the connection first.
            for (int k = 0; k < 50000 && c.Send(line); ++k) {
                sent += static_cast<long long>(line.size());
            }
        });
    }
    for (std::thread& t : floods) {
        t.join();
    }
    // 4 MiB for each of the four connections. The sum counts what was written, including bytes
    // still in socket buffers that the service has not read, so it may be well above the header
    // limit.
    EXPECT_LT(sent.load(), 4LL * 4 * 1024 * 1024) << "the server read on past the limit";
    // The figures are in KiB, so growth has to stay below 20 MiB while some 200 MB are on offer.
    EXPECT_LT(RssKiB(child.Pid()) - before, 20 * 1024);

    struct Case {
        const char* name;
        std::string header;
    };
    std::string manyFields;
    // Short fields, so that their number and not their size causes the refusal; the second case
    // turns this round with one very large field.
    for (int i = 0; i < 101; ++i) {
        manyFields += "X-Field-" + std::to_string(i) + ": x\r\n";
    }
    const std::vector<Case> cases = {
        {"101 fields on the token endpoint", manyFields},
        {"a field of 65 KiB", "X-Big: " + std::string(65 * 1024, 'a') + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsClient client(port);
        client.Send("GET /oauth/2.0/token HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.header + "\r\n");
        const std::string answer = client.ReadAll();
        EXPECT_EQ(answer.rfind("HTTP/1.1 431 ", 0), 0u) << answer.substr(0, 200);
        // The token endpoint reports errors in its own form, with error and error_description
        // instead of error_code.
        EXPECT_NE(answer.find(R"({"error":"invalid_request","error_description":)"),
                  std::string::npos);
    }
    EXPECT_EQ(ErrorAfterTokenCheck(port, token), 216100);
}

// One worker held by a picture download that waits until told: what comes after waits in
// the queue.
struct BusyWorker {
    // Returns once the download has reached the picture server, so the worker is taken when the
    // test goes on. port and token are copied because the thread outlives the constructor's
    // parameters; pictures is used by reference and has to outlive the object.
    explicit BusyWorker(int port, const std::string& token, PictureServer& pictures)
        : thread([&, port, token] {
              const auto res = ClientFor(port)->Post(
                  "/rest/2.0/ocr/v1/general_basic?access_token=" + token,
                  "url=" + pictures.Url("/gate"), "application/x-www-form-urlencoded");
              answer = res ? res->body : "no answer";
          }) {
        pictures.WaitForGateRequest();
    }
    // The join lasts until the request is answered, so the gate has to be opened first. Tests that
    // read answer join by hand beforehand.
    ~BusyWorker() {
        if (thread.joinable()) {
            thread.join();
        }
    }
    // Declared before thread so that it exists when the thread starts and writes to it; read it
    // after joining.
    std::string answer;
    std::thread thread;
};

TEST(StandinProcess, AFullQueueIsAnsweredAtOnceWithError18) {
    PictureServer pictures;
    pvtest::TempDir dir;
    Child child(GoodArgs({"--workers", "1"}), dir);
    const int port = child.WaitForPort();
    ASSERT_GT(port, 0) << child.Err();
    const std::string token = TokenFrom(port);
    BusyWorker busy(port, token, pictures);

    // 64 requests that wait; each fails quickly once it runs (no picture in the image).
    std::vector<std::unique_ptr<TlsClient>> queued;
    // With the single worker held, these fill the queue, and the next request is the first one too
    // many.
    for (int i = 0; i < 64; ++i) {
        queued.push_back(std::make_unique<TlsClient>(port));
        ASSERT_TRUE(queued.back()->Send(RecognitionRequest("general_basic", token, "image=x")));
    }
    std::this_thread::sleep_for(Scaled(std::chrono::seconds(1)));  // all read and queued

    const auto start = Clock::now();
    const auto res = ClientFor(port)->Post("/rest/2.0/ocr/v1/general_basic?access_token=" + token,
                                           "image=x", "application/x-www-form-urlencoded");
    // The gate is still closed, so a request that had been queued could not have been answered by
    // now.
    EXPECT_LT(Clock::now() - start, Promptly(std::chrono::seconds(1)));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json;charset=utf-8");
    const QJsonObject answer = JsonOf(res->body);
    EXPECT_EQ(answer.value("error_code").toInt(), 18);
    // The same code and text as for the limit on requests per second, so a client can treat both
    // as a reason to try again later.
    EXPECT_EQ(answer.value("error_msg").toString(), "Open api qps request limit reached");

    // Every request that was taken is answered once the worker is free.
    pictures.Open();
    for (auto& c : queued) {
        // The comma after the number keeps a longer code from matching.
        EXPECT_NE(c->ReadAll().find("\"error_code\":216201,"), std::string::npos);
    }
    busy.thread.join();
    EXPECT_TRUE(WordsOf(JsonOf(busy.answer)).contains("Hello Pellavine OCR")) << busy.answer;
}

TEST(StandinProcess, SigtermAnswersEveryAcceptedRecognitionAndNoSlowClientDelaysTheExit) {
    signal(SIGPIPE, SIG_IGN);
    PictureServer pictures;
    pvtest::TempDir dir;
    Child child(GoodArgs({"--workers", "1"}), dir);
    const int port = child.WaitForPort();
    ASSERT_GT(port, 0) << child.Err();
    const std::string token = TokenFrom(port);
    BusyWorker busy(port, token, pictures);

    std::vector<std::unique_ptr<TlsClient>> queued;
    // Real recognitions this time: after the signal the service must still do the full work for
    // requests it has taken, not just send them an error.
    for (int i = 0; i < 3; ++i) {
        queued.push_back(std::make_unique<TlsClient>(port));
        ASSERT_TRUE(queued.back()->Send(
            RecognitionRequest("general_basic", token, "image=" + ImageParam(DemoPng()))));
    }
    // Half a header, and a body that stops half-way: neither may hold the exit.
    TlsClient slowHeader(port);
    slowHeader.Send("POST /rest/2.0/ocr/v1/general_basic HTTP/1.1\r\nHost: 1");
    TlsClient slowBody(port);
    slowBody.Send(
        "POST /oauth/2.0/token HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nabc");
    Socket silent(port);
    std::this_thread::sleep_for(Scaled(std::chrono::seconds(1)));  // all read and queued

    ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
    // Checked while the gate is closed: unfinished requests are dropped at once and do not wait
    // for the worker to get free.
    EXPECT_TRUE(slowHeader.Raw().ClosedWithin(Promptly(std::chrono::seconds(1))));
    EXPECT_TRUE(slowBody.Raw().ClosedWithin(Promptly(std::chrono::seconds(1))));
    EXPECT_TRUE(silent.ClosedWithin(Promptly(std::chrono::seconds(1))));
    pictures.Open();
    for (auto& c : queued) {
        const std::string answer = c->ReadAll();
        EXPECT_NE(answer.find("Hello Pellavine OCR"), std::string::npos) << answer;
    }
    busy.thread.join();
    EXPECT_TRUE(WordsOf(JsonOf(busy.answer)).contains("Hello Pellavine OCR")) << busy.answer;
    // Measured from the last answer on, so the time of the recognitions does not count, just what
    // the service needs to end.
    const auto start = Clock::now();
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_LT(Clock::now() - start, Promptly(std::chrono::seconds(5)));
}

TEST(StandinProcess, ATokenFromOneInstanceIsTakenByAnotherWithTheSameKeys) {
    // Three folders, since every Child writes to the same two file names.
    pvtest::TempDir dirA, dirB, dirC;
    Child a(GoodArgs(), dirA);
    Child b(GoodArgs(), dirB);
    auto otherSecret = GoodArgs();
    // Without extra options the last argument is the value of --secret-key, so the third instance
    // differs from the others in its secret alone.
    otherSecret.back() = "another-secret";
    Child c(otherSecret, dirC);
    const int portA = a.WaitForPort(), portB = b.WaitForPort(), portC = c.WaitForPort();
    ASSERT_TRUE(portA > 0 && portB > 0 && portC > 0);

    const std::string token = TokenFrom(portA);
    // First shows that the token is good where it was issued; only then do the other two results
    // say something about the keys.
    EXPECT_EQ(ErrorAfterTokenCheck(portA, token), 216100);
    // This instance did not issue the token and was given nothing but the same keys, so they must
    // be enough to check it.
    EXPECT_EQ(ErrorAfterTokenCheck(portB, token), 216100);
    EXPECT_EQ(ErrorAfterTokenCheck(portC, token), 110);
}

}  // namespace
}  // namespace standintest
