// pellavine-cli: many pictures through the batch engine, from a shell, a script or a server.
// No window and no display: QtGui only for decoding pictures and PDF pages.

#include <unistd.h>
#include <csignal>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/BatchItems.h"
#include "batch/BatchRun.h"
#include "cli/CliArgs.h"
#include "cli/Progress.h"
#include "platform/AtomicFile.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "token/ValidToken.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAllDone = 0;
constexpr int kSomeFailed = 1;
constexpr int kUsageError = 2;
constexpr int kNoToken = 3;
constexpr int kInterrupted = 130;

fs::path ExecutableDir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : exe.parent_path();
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : pv::Trim(value);
}

// A token with the environment's keys: the cached one when cache allows and it is still
// valid, else a new one, cached as the window caches it. Empty text and a message on stderr
// when none could be had. A token that Token.ini cannot keep is used all the same, and said
// once.
std::string ObtainToken(const fs::path& settingsDir, const pv::ServiceSettings& service,
                        token::CacheUse cache, https::Cancellation* cancel) {
    static std::atomic<bool> toldUncached{false};
    const token::TokenResult got = token::ValidToken({.programDir = settingsDir,
                                                      .service = service,
                                                      .apiKey = Env("PELLAVINE_API_KEY"),
                                                      .secretKey = Env("PELLAVINE_SECRET_KEY")},
                                                     cache, pv::CallLimits{}, cancel);
    if (!got.cacheError.empty() && !toldUncached.exchange(true)) {
        std::cerr << "pellavine-cli: " << got.cacheError
                  << (got.from == token::TokenResult::From::Service
                          ? "; the new token serves this run only\n"
                          : "\n");
    }
    if (!got.token.empty()) {
        return got.token;
    }
    if (!got.requested) {
        std::cerr << "pellavine-cli: no valid cached token; set PELLAVINE_API_KEY and "
                     "PELLAVINE_SECRET_KEY to request one\n";
    } else if (got.call.outcome == pv::CallResult::Outcome::Failed) {
        std::cerr << "pellavine-cli: token request failed: " << got.call.failure << "\n";
    } else if (got.call.outcome == pv::CallResult::Outcome::Answered) {
        std::cerr << "pellavine-cli: no access token in the answer: " << got.call.answer << "\n";
    }
    return {};
}

// SIGINT and SIGTERM, taken by a thread of ours instead of a handler, so that the run can be
// cancelled with ordinary code.
class SignalWatch {
public:
    SignalWatch() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        // Blocked before any other thread starts: every thread inherits the mask.
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    }
    ~SignalWatch() { Stop(); }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    void Watch(pv::BatchRun& run) {
        thread_ = std::thread([this, &run] {
            const timespec tick{0, 100'000'000};
            while (!stop_) {
                if (sigtimedwait(&set_, nullptr, &tick) > 0) {
                    received_ = true;
                    run.Cancel();
                    return;
                }
            }
        });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool Received() const { return received_; }

private:
    sigset_t set_{};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> received_{false};
};

std::string Describe(const pv::BatchItem& item) {
    return item.page > 0 ? item.input + " page " + std::to_string(item.page) : item.input;
}

}  // namespace

int main(int argc, char** argv) {
    SignalWatch interrupts;
    const pv::cli::Parsed parsed =
        pv::cli::ParseArgs(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (parsed.args.help) {
        std::cout << pv::cli::kUsage;
        return kAllDone;
    }
    if (!parsed.error.empty()) {
        std::cerr << "pellavine-cli: " << parsed.error << "\n\n" << pv::cli::kUsage;
        return kUsageError;
    }
    const pv::cli::CliArgs& args = parsed.args;

    // Qt's picture plugins are found through the application object; no display is opened.
    int qtArgc = 1;
    const QCoreApplication qt(qtArgc, argv);

    const fs::path settingsDir =
        pv::SettingsDir(ExecutableDir(), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    const pv::ServiceSettings service = pv::ReadServiceSettings(settingsDir);

    std::vector<pv::BatchItem> items;
    pv::AppendBatchItems(items, pv::ListBatchItems(args.inputs));
    if (args.shard) {
        std::erase_if(items, [&](const pv::BatchItem& item) {
            return pv::ShardOf(item, args.shard->second) != args.shard->first;
        });
    }

    std::string token;
    if (!items.empty()) {
        token = ObtainToken(settingsDir, service, token::CacheUse::ReuseFirst, nullptr);
        if (token.empty()) {
            return kNoToken;
        }
    }

    std::unique_ptr<pv::OutputFile> jsonlFile;
    std::ostream* jsonl = nullptr;
    if (args.jsonl) {
        if (*args.jsonl == "-") {
            jsonl = &std::cout;
        } else {
            jsonlFile = std::make_unique<pv::OutputFile>(
                *args.jsonl, fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read);
            if (!*jsonlFile) {
                std::cerr << "pellavine-cli: Unable to write to " << *args.jsonl << "\n";
                return kUsageError;
            }
            jsonl = jsonlFile.get();
        }
    }
    // One input without -O: the answers go to standard output, in the items' order.
    const bool toStdout = args.outDir.empty() && args.inputs.size() == 1 && jsonl != &std::cout;

    pv::BatchOptions options;
    options.kind = args.kind;
    options.values = args.values;
    options.outDir = args.outDir;
    options.parallel = args.parallel;
    options.qps = args.qps.value_or(pv::ReadConfiguredQps(settingsDir));
    options.force = args.force;
    options.service = service;
    options.token = token;
    // A renewal follows a refusal: a new token, never the cached one.
    options.renewToken = [&settingsDir, &service](https::Cancellation& cancel) {
        return ObtainToken(settingsDir, service, token::CacheUse::AskNew, &cancel);
    };

    pv::cli::Progress progress(std::cerr, isatty(STDERR_FILENO) == 1, items.size());
    std::map<std::size_t, std::string> printed;  // toStdout: by item, printed at the end
    const std::vector<pv::BatchItem>* listed = nullptr;
    pv::BatchRun run(std::move(items), options, [&](const pv::BatchEvent& e) {
        using Type = pv::BatchEvent::Type;
        if ((e.type == Type::Done || e.type == Type::Failed) && jsonl != nullptr) {
            *jsonl << e.record << '\n' << std::flush;
        }
        if (e.type == Type::Done && toStdout) {
            printed[e.item] = args.json ? e.answer : e.text;
        }
        if (e.type == Type::Failed) {
            const pv::BatchItem& item = (*listed)[e.item];
            // Errors about a file name it already.
            progress.Note("failed: " + (e.error.starts_with(item.input)
                                            ? e.error
                                            : Describe(item) + ": " + e.error));
        }
        progress.Show(e);
    });
    listed = &run.Items();
    interrupts.Watch(run);
    run.Start();
    const pv::BatchSummary summary = run.Wait();
    interrupts.Stop();
    progress.End(summary);

    for (const auto& [index, text] : printed) {
        std::cout << text << (text.empty() || text.back() == '\n' ? "" : "\n");
    }
    std::cout.flush();
    if (jsonlFile) {
        jsonlFile->Close();
        if (!*jsonlFile) {
            std::cerr << "pellavine-cli: Unable to write to " << *args.jsonl << "\n";
            return kSomeFailed;
        }
    }
    if (interrupts.Received()) {
        return kInterrupted;
    }
    if (summary.stop == pv::BatchStop::NoToken) {
        return kNoToken;
    }
    return summary.failed == 0 && summary.notDone == 0 ? kAllDone : kSomeFailed;
}
