// pellavine-standin: a local HTTPS service that speaks the cloud OCR service's token and
// recognition API and recognises text with Tesseract.

#include <pthread.h>
#include <sys/resource.h>
#include <csignal>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "standin/engine/TesseractRecognizer.h"
#include "standin/server/HttpFetcher.h"
#include "standin/server/HttpsServer.h"
#include "standin/service/Service.h"

namespace {

// The defaults named in this text are plain words, not taken from the code: a change to a default
// in Options or to an accepted range in ParseArguments has to be made here too. It goes to stdout
// for --help and to stderr after a wrong command line.
constexpr const char* kUsage =
    "usage: pellavine-standin [--listen HOST:PORT] --cert FILE --key FILE --api-key KEY\n"
    "                         --secret-key SECRET [--tessdata DIR] [--token-lifetime SECONDS]\n"
    "                         [--workers N] [--qps N] [--daily N] [--body-memory MIB]\n"
    "\n"
    "  --listen HOST:PORT        address to serve HTTPS on (default 127.0.0.1:8443;\n"
    "                            port 0 picks a free port)\n"
    "  --cert FILE               the server's certificate chain (PEM)\n"
    "  --key FILE                the server's private key (PEM)\n"
    "  --api-key KEY             API Key of the one registered application\n"
    "  --secret-key SECRET       its Secret Key\n"
    "  --tessdata DIR            Tesseract's language models (default "
    "/usr/share/tesseract-ocr/5/tessdata)\n"
    "  --token-lifetime SECONDS  lifetime of issued access tokens (default 2592000)\n"
    "  --workers N               recognitions run in parallel (default: one per core)\n"
    "  --qps N                   recognitions of the application in any second; more are\n"
    "                            answered with error 18 (default 0: no limit)\n"
    "  --daily N                 recognitions of the application in a UTC day; more are\n"
    "                            answered with error 17 (default 0: no limit)\n"
    "  --body-memory MIB         request bodies being received, all connections together;\n"
    "                            a recognition past it is answered with error 18 and its\n"
    "                            connection closed (default 256)\n";

// The settings as they stand before any argument is read. An empty cert, key, apiKey or secretKey
// means "not given", which ParseArguments turns into an error at its end.
struct Options {
    std::string host = "127.0.0.1";
    int port = 8443;
    std::string cert;
    std::string key;
    std::string apiKey;
    std::string secretKey;
    std::string tessdata = standin::kDefaultTessdata;
    long long tokenLifetime = 2592000;
    // 0 means not given: --workers itself accepts only 1 to 256, so the value can't be typed in.
    int workers = 0;
    std::size_t bodyMemory = standin::ServerOptions().bodyMemory;
    standin::LimitsConfig limits;
};

// A type of its own lets main tell a wrong command line (usage text, exit code 2) from a failure
// while starting or serving (exit code 1).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole text has to be one decimal number within min and max, both included. from_chars skips
// no spaces, takes no plus sign and reports overflow through ec; the check of ptr rejects a tail,
// so "80x" gives nullopt rather than 80.
std::optional<long long> ParseNumber(std::string_view text, long long min, long long max) {
    long long value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size() ||
        value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// Reads the arguments as pairs of name and value; when an option is repeated, the last one wins.
// Throws UsageError on the first thing it can't accept, and ends the process itself for --help.
Options ParseArguments(int argc, char** argv) {
    Options o;
    // The options that are stored as they come, each with the field it fills. The pointers lead
    // into o, so o has to stay in place while the table is in use; the same table serves the check
    // for missing values below.
    std::map<std::string_view, std::string*> texts = {
        {"--cert", &o.cert},         {"--key", &o.key},
        {"--api-key", &o.apiKey},    {"--secret-key", &o.secretKey},
        {"--tessdata", &o.tessdata},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--help" || name == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        // Tested after --help, the one option that stands without a value.
        if (i + 1 >= argc) {
            throw UsageError("missing value after " + std::string(name));
        }
        // Steps over the value, so that the loop's own increment lands on the next option name.
        const std::string_view value = argv[++i];
        if (const auto it = texts.find(name); it != texts.end()) {
            *it->second = value;
        } else if (name == "--listen") {
            // The last colon separates the port, since an IPv6 host has colons of its own:
            // "[::1]:8443" splits into "[::1]" and 8443.
            const std::size_t colon = value.rfind(':');
            const auto port = colon == std::string_view::npos
                                  ? std::nullopt
                                  : ParseNumber(value.substr(colon + 1), 0, 65535);
            // An empty port covers a missing colon as well as a bad number; colon == 0 is a value
            // such as ":8443", with no host before it.
            if (!port || colon == 0) {
                throw UsageError("--listen wants HOST:PORT, not " + std::string(value));
            }
            std::string_view host = value.substr(0, colon);
            // The host is kept without its brackets, "[::1]" as "::1"; main puts them back for the
            // address it prints.
            if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
                host = host.substr(1, host.size() - 2);
            }
            o.host = host;
            o.port = static_cast<int>(*port);
        } else if (name == "--token-lifetime") {
            // The upper bound is 3650 days of 86400 seconds; the default of 2592000 is 30 days.
            const auto lifetime = ParseNumber(value, 1, 315360000);
            if (!lifetime) {
                throw UsageError("--token-lifetime wants seconds from 1 to 315360000, not " +
                                 std::string(value));
            }
            o.tokenLifetime = *lifetime;
        } else if (name == "--workers") {
            const auto workers = ParseNumber(value, 1, 256);
            if (!workers) {
                throw UsageError("--workers wants a number from 1 to 256, not " +
                                 std::string(value));
            }
            o.workers = static_cast<int>(*workers);
        } else if (name == "--qps") {
            const auto qps = ParseNumber(value, 0, 100000);
            if (!qps) {
                throw UsageError("--qps wants a number from 0 to 100000, not " +
                                 std::string(value));
            }
            o.limits.qps = static_cast<int>(*qps);
        } else if (name == "--daily") {
            const auto daily = ParseNumber(value, 0, 1000000000);
            if (!daily) {
                throw UsageError("--daily wants a number from 0 to 1000000000, not " +
                                 std::string(value));
            }
            o.limits.daily = *daily;
        } else if (name == "--body-memory") {
            const auto mib = ParseNumber(value, 1, 1024 * 1024);
            if (!mib) {
                throw UsageError("--body-memory wants mebibytes from 1 to 1048576, not " +
                                 std::string(value));
            }
            // Converted before multiplying, so the product is computed in size_t: 256 becomes
            // 268435456 bytes, and the largest accepted value 2^40.
            o.bodyMemory = static_cast<std::size_t>(*mib) * 1024 * 1024;
        } else {
            throw UsageError("unknown option " + std::string(name));
        }
    }
    // The map is sorted by name, so with nothing given the error is about --api-key. --tessdata
    // has a default and fails here only when it was given as an empty text.
    for (const auto& [name, text] : texts) {
        if (text->empty()) {
            throw UsageError(std::string(name) + " is required");
        }
    }
    return o;
}

// Up to a thousand connections at once, besides the models and the downloads: the usual
// soft limit of 1024 descriptors would be too tight.
void RaiseDescriptorLimit() {
    rlimit limit{};
    // A process may raise its soft limit up to the hard one without privileges. When either call
    // fails, the service goes on with the limit it has.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// One whole line per write, so that lines of parallel requests never interleave.
void LogLine(const std::string& line) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    // The newline is joined on first, so that the line goes out in a single fwrite.
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = ParseArguments(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "pellavine-standin: %s\n\n%s", e.what(), kUsage);
        return 2;
    }

    // SIGINT and SIGTERM are taken by one thread that stops the server; every other
    // thread (created below, so they inherit the mask) leaves them alone.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // sigwait needs its signals blocked: otherwise their default action would end the process. One
    // that arrives during startup stays pending until the watcher waits for it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    RaiseDescriptorLimit();
    try {
        // The order of these objects matters: the service is built on the recognizer and the
        // fetcher, and the server on the service. They are destroyed in reverse, so each outlives
        // what was built on it.
        standin::TesseractRecognizer recognizer(options.tessdata);
        standin::HttpFetcher fetcher;
        standin::ServiceConfig config;
        config.apiKey = options.apiKey;
        config.secretKey = options.secretKey;
        config.tokenLifetime = std::chrono::seconds(options.tokenLifetime);
        config.limits = options.limits;
        standin::Service service(config, recognizer, fetcher);
        standin::HttpsServer server(service, options.cert, options.key, LogLine,
                                    {.workers = options.workers, .bodyMemory = options.bodyMemory});
        // The returned port is the one to announce: with --listen HOST:0 the number in options is
        // just 0.
        const int port = server.Bind(options.host, options.port);
        // One engine of the default language per worker before the port is announced:
        // no first request waits for a model to load.
        if (!recognizer.HasLanguage("chi_sim+eng")) {
            // Missing default models are reported but don't stop the start.
            LogLine("pellavine-standin: no chi_sim and eng models in " + options.tessdata +
                    "; only the installed languages can be recognised");
        } else {
            // Asks the server for the count, because options.workers may still be 0.
            recognizer.Pool().Keep("chi_sim+eng", server.Workers());
        }

        // Tells the watcher whether Run has already returned, so that the signal main sends to
        // wake it is neither logged nor answered with Stop.
        std::atomic<bool> ended{false};
        // The thread refers to locals of this block, server among them, and is therefore joined
        // before they go out of scope.
        std::thread signalWatcher([&] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            if (!ended) {
                LogLine(std::string("pellavine-standin: ") +
                        (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                        ", finishing the requests under way");
                server.Stop();
            }
        });

        const std::string host =
            options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
        std::printf("pellavine-standin: listening on https://%s:%d\n", host.c_str(), port);
        // Into a pipe or file stdout is buffered in full, so without the flush a program waiting
        // for this line would not see it while the server runs.
        std::fflush(stdout);
        server.Run();
        ended = true;

        // Wakes the watcher when the server ended for another reason; a finished watcher
        // ignores it (the signal stays blocked and pending).
        // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread): blocked there, it only wakes sigwait
        pthread_kill(signalWatcher.native_handle(), SIGTERM);
        signalWatcher.join();
        LogLine("pellavine-standin: stopped");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pellavine-standin: %s\n", e.what());
        return 1;
    }
}
