// pellavine-cli: many pictures through the batch engine, from a shell, a script or a server.
// No window and no display: QtGui only for decoding pictures and PDF pages.

#include <unistd.h>
#include <csignal>

#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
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
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/BatchItems.h"
#include "batch/BatchLines.h"
#include "batch/BatchPace.h"
#include "batch/BatchRun.h"
#include "cli/CliArgs.h"
#include "cli/KeySource.h"
#include "cli/Printable.h"
#include "cli/Progress.h"
#include "cli/Reasons.h"
#include "platform/AtomicFile.h"
#include "platform/Settings.h"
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

// A line of the program's own on stderr. What it quotes (file names, the service's words)
// reaches the terminal with its control characters escaped.
void Say(std::string_view message) {
    std::cerr << "pellavine-cli: " << pv::cli::Printable(message) << "\n";
}

// A rate as people write it: "2.5", "3.333", "10".
std::string Rate(double perSecond) {
    char text[32];
    const auto end =
        std::to_chars(text, text + sizeof text, perSecond, std::chars_format::general, 4);
    return {text, end.ptr};
}

// A token: the cached one when cache allows and it is still valid, else a new one with the
// keys that keys finds, cached as the window caches it. Empty text and a message on stderr
// when none could be had. A token that Token.ini cannot keep is used all the same, and said
// once.
std::string ObtainToken(const fs::path& settingsDir, const pv::ServiceSettings& service,
                        pv::cli::KeySource& keys, token::CacheUse cache,
                        https::Cancellation* cancel) {
    static std::atomic<bool> toldUncached{false};
    const token::TokenResult got = token::ValidToken({.programDir = settingsDir,
                                                      .service = service,
                                                      .apiKey = {},
                                                      .secretKey = {},
                                                      .findKeys = [&keys] { return keys.Find(); }},
                                                     cache, pv::CallLimits{}, cancel);
    if (!got.cacheError.empty() && !toldUncached.exchange(true)) {
        Say(got.cacheError + (got.from == token::TokenResult::From::Service
                                  ? "; the new token serves this run only"
                                  : ""));
    }
    if (!got.token.empty()) {
        return got.token;
    }
    // The service's own reason first: "unknown client id" says more than a status line.
    const std::string because =
        got.serviceReason.empty() ? std::string() : ": " + got.serviceReason;
    if (!got.requested) {
        Say(cache == token::CacheUse::AskNew
                ? "the service refused the cached token; set PELLAVINE_API_KEY and "
                  "PELLAVINE_SECRET_KEY to request a new one"
                : "no valid cached token; set PELLAVINE_API_KEY and PELLAVINE_SECRET_KEY to "
                  "request one");
    } else if (got.call.outcome == pv::CallResult::Outcome::Failed) {
        Say("token request failed" + because + " (" + got.call.failure + ")");
    } else if (got.call.outcome == pv::CallResult::Outcome::Answered) {
        Say("no access token in the answer" + (because.empty() ? ": " + got.call.answer : because));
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

// The items of the inputs in order, each input that gives none named on stderr.
std::vector<pv::BatchItem> ListItems(const std::vector<std::string>& inputs,
                                     pv::OutsideLinks links) {
    std::vector<pv::BatchItem> items;
    for (const std::string& input : inputs) {
        std::vector<pv::BatchItem> listed = pv::ListBatchItems(std::span(&input, 1), links);
        if (listed.empty()) {
            Say(input + ": no JPEG, PNG, BMP or PDF file in it");
        }
        pv::AppendBatchItems(items, std::move(listed));
    }
    return items;
}

}  // namespace

int main(int argc, char** argv) {
    SignalWatch interrupts;
    const pv::cli::Parsed parsed =
        pv::cli::ParseArgs(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (parsed.args.help) {
        std::cout << pv::cli::Usage();
        return kAllDone;
    }
    if (!parsed.error.empty()) {
        Say(parsed.error);
        std::cerr << "\n" << pv::cli::Usage(false);
        return kUsageError;
    }
    const pv::cli::CliArgs& args = parsed.args;

    // Qt's picture plugins are found through the application object; no display is opened.
    // Searchable PDFs need Qt's fonts, which a QGuiApplication on the offscreen platform
    // gives without a display.
    int qtArgc = 1;
    const bool pdfs = args.pdf || !args.pdfJoin.empty();
    std::unique_ptr<QCoreApplication> qt;
    if (pdfs) {
        // Qt's own notes (no runtime folder, say) are not the run's: stderr is for its progress.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qt = std::make_unique<QGuiApplication>(qtArgc, argv);
    } else {
        qt = std::make_unique<QCoreApplication>(qtArgc, argv);
    }
    if (args.unlocatedKind != nullptr) {
        Say(std::string("--pdf: asking ") +
            std::string(pv::RequestTypeToString(args.kind->member)) + " instead of " +
            std::string(pv::RequestTypeToString(args.unlocatedKind->member)) +
            ", whose answers do not say where the lines are");
    }

    const fs::path settingsDir =
        pv::SettingsDir(ExecutableDir(), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    const pv::ServiceSettings service = pv::ReadServiceSettings(settingsDir);
    pv::cli::KeySource keys(!args.noKeyring, [](std::string_view line) { Say(line); });

    std::vector<pv::BatchItem> items = ListItems(
        args.inputs, args.followLinks ? pv::OutsideLinks::Follow : pv::OutsideLinks::Refuse);
    if (items.empty()) {
        Say("nothing to recognise");
        return kSomeFailed;
    }
    if (!args.outDir.empty()) {
        pv::NameAroundFolders(items, args.outDir);  // every shard alike: before the shard
    }
    if (args.shard) {
        std::erase_if(items, [&](const pv::BatchItem& item) {
            return pv::ShardOf(item, args.shard->second) != args.shard->first;
        });
    }

    // Where the answers go is checked, and taken from other runs, before the token and the
    // first request: nothing is spent on answers that cannot be kept or that another run
    // sends too.
    auto folderLock = std::make_shared<pv::OutputFolderLock>();
    if (!args.outDir.empty() && !items.empty()) {
        pv::BatchProblem folder = pv::CheckOutputFolder(args.outDir);
        if (!folder.Has()) {
            folder = folderLock->Take(args.outDir, args.shard);
        }
        if (folder.Has()) {
            Say(pv::cli::Words(folder));
            return kSomeFailed;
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
                const std::string& why = jsonlFile->Reason();
                Say("Unable to write to " + *args.jsonl + (why.empty() ? "" : ": " + why));
                return kUsageError;
            }
            jsonl = jsonlFile.get();
        }
    }

    // Inputs that all fail as listed are told without asking for a token.
    std::string token;
    if (std::ranges::any_of(items, [](const pv::BatchItem& item) { return !item.problem.Has(); })) {
        token = ObtainToken(settingsDir, service, keys, token::CacheUse::ReuseFirst, nullptr);
        if (token.empty()) {
            return kNoToken;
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
    if (args.shard && options.qps > 0) {
        // The shards of a run share the account's limit; the engine keeps this one to its share.
        const auto [k, n] = *args.shard;
        Say("shard " + std::to_string(k) + "/" + std::to_string(n) + " keeps to " +
            Rate(pv::ShareOfPace(options.qps, n)) +
            " requests a second, its share of the account's " + Rate(options.qps));
    }
    options.force = args.force;
    options.tables = args.tables;
    options.searchablePdfs = args.pdf;
    options.joinedPdf = args.pdfJoin;
    options.paragraphs = args.paragraphs;
    options.shard = args.shard;
    options.folderLock = std::move(folderLock);
    options.service = service;
    options.token = token;
    // A renewal follows a refusal: a new token, never the cached one.
    options.renewToken = [&settingsDir, &service, &keys](https::Cancellation& cancel) {
        return ObtainToken(settingsDir, service, keys, token::CacheUse::AskNew, &cancel);
    };

    pv::cli::Progress progress(std::cerr, isatty(STDERR_FILENO) == 1, items.size());
    std::map<std::size_t, std::string> printed;  // toStdout: by item, printed at the end
    const std::vector<pv::BatchItem>* listed = nullptr;
    pv::BatchRun run(std::move(items), options, [&](const pv::BatchEvent& e) {
        using Type = pv::BatchEvent::Type;
        if (e.type == Type::Failed) {
            const pv::BatchItem& item = (*listed)[e.item];
            const std::string words = pv::cli::Words(e.problem);
            if (jsonl != nullptr) {
                *jsonl << pv::FailureLine(item, words) << '\n' << std::flush;
            }
            if (toStdout && args.json && !e.answer.empty()) {
                printed[e.item] = e.answer;
            }
            progress.Note("failed: " + Describe(item) + ": " + words);
        }
        if (e.noTable) {
            progress.Note(Describe((*listed)[e.item]) + ": no table in the answer");
        }
        if (e.type == Type::Done) {
            if (jsonl != nullptr) {
                *jsonl << e.record << '\n' << std::flush;
            }
            if (toStdout) {
                printed[e.item] = args.json ? e.answer : e.text;
            }
        }
        progress.Show(e);
    });
    listed = &run.Items();
    interrupts.Watch(run);
    run.Start();
    const pv::BatchSummary summary = run.Wait();
    interrupts.Stop();
    progress.End(summary);
    for (const pv::BatchProblem& problem : summary.pdfProblems) {
        Say(pv::cli::Words(problem));
    }
    if (pdfs && summary.pdfsWritten == 0 && summary.pdfProblems.empty() &&
        (summary.stop != pv::BatchStop::Completed || interrupts.Received())) {
        Say("no searchable PDF written: the run did not take every item (run again to go on)");
    }

    // Several items' texts run together unless each has its name above it, as head does.
    const bool headers = run.Items().size() > 1;
    bool first = true;
    for (const auto& [index, text] : printed) {
        if (headers) {
            std::cout << (first ? "" : "\n") << "==> " << Describe(run.Items()[index]) << " <==\n";
        }
        first = false;
        std::cout << text << (text.empty() || text.back() == '\n' ? "" : "\n");
    }
    std::cout.flush();
    if (jsonlFile) {
        jsonlFile->Close();
        if (!*jsonlFile) {
            Say("Unable to write to " + *args.jsonl);
            return kSomeFailed;
        }
    }
    if (interrupts.Received()) {
        return kInterrupted;
    }
    if (summary.stop == pv::BatchStop::NoToken) {
        return kNoToken;
    }
    const bool pdfsMade = std::ranges::none_of(summary.pdfProblems, [](const pv::BatchProblem& p) {
        return p.reason == pv::BatchReason::PdfNotMade;
    });
    return summary.failed == 0 && summary.notDone == 0 && pdfsMade ? kAllDone : kSomeFailed;
}
