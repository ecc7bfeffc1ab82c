#include "batch/BatchRun.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "batch/BatchPace.h"
#include "batch/BatchRecord.h"
#include "image/ImageParameter.h"
#include "image/PdfPages.h"
#include "image/PictureEncoding.h"
#include "platform/AtomicFile.h"
#include "platform/Ini.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "recognition/OcrCall.h"
#include "recognition/RecognisedText.h"

namespace pv {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------
// Items

namespace {

std::uint64_t Fnv1a(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

bool IsUrl(std::string_view text) {
    auto starts = [&](std::string_view prefix) {
        return text.size() > prefix.size() &&
               EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
    };
    return starts("http://") || starts("https://");
}

// A file name made of the URL's last path segment, with anything but letters, digits, '.',
// '-' and '_' replaced, and a hash of the whole URL so that equal segments stay apart.
fs::path UrlItemName(std::string_view url) {
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    const std::size_t scheme = path.find("://");
    path.remove_prefix(scheme == std::string_view::npos ? 0 : scheme + 3);
    const std::size_t slash = path.rfind('/');
    std::string_view segment =
        slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    std::string name;
    for (const char c : segment.substr(0, 64)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    if (name.empty() || name.front() == '.') {
        name.insert(0, "url");
    }
    std::array<char, 17> hex{};
    std::snprintf(hex.data(), hex.size(), "%08x", static_cast<unsigned>(Fnv1a(url) & 0xFFFFFFFFU));
    return name + "-" + hex.data();
}

BatchItem ErrorItem(std::string input, fs::path relative, std::string error) {
    BatchItem item;
    item.input = std::move(input);
    item.file = item.input;
    item.relative = relative.empty() ? fs::path("input") : std::move(relative);
    item.error = std::move(error);
    return item;
}

void AddFile(std::vector<BatchItem>& items, const fs::path& file, const fs::path& relative) {
    if (IsPdfFileName(file)) {
        try {
            const int pages = PdfPageCount(file);
            if (pages < 1) {
                items.push_back(ErrorItem(file.string(), relative, file.string() + ": no pages"));
            }
            for (int page = 1; page <= pages; ++page) {
                BatchItem item;
                item.source = BatchItem::Source::PdfPage;
                item.input = file.string();
                item.file = file;
                item.page = page;
                item.relative = relative;
                item.relative += ".p" + std::to_string(page);
                items.push_back(std::move(item));
            }
        } catch (const PdfError& e) {
            items.push_back(ErrorItem(file.string(), relative, e.what()));
        }
        return;
    }
    BatchItem item;
    item.input = file.string();
    item.file = file;
    item.relative = relative;
    items.push_back(std::move(item));
}

bool TakenFromFolder(const fs::path& file) {
    return IsPictureFileName(file) || IsPdfFileName(file);
}

void AddFolder(std::vector<BatchItem>& items, const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError) && TakenFromFolder(it->path())) {
            files.push_back(it->path());
        }
    }
    if (ec) {
        items.push_back(
            ErrorItem(folder.string(), folder.filename(), folder.string() + ": " + ec.message()));
    }
    std::ranges::sort(files);
    for (const fs::path& file : files) {
        AddFile(items, file, file.lexically_relative(folder));
    }
}

}  // namespace

std::vector<BatchItem> ListBatchItems(std::span<const std::string> inputs) {
    std::vector<BatchItem> items;
    for (const std::string& input : inputs) {
        if (IsUrl(input)) {
            BatchItem item;
            item.source = BatchItem::Source::Url;
            item.input = input;
            item.relative = UrlItemName(input);
            items.push_back(std::move(item));
            continue;
        }
        const fs::path path(input);
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (fs::is_directory(status)) {
            AddFolder(items, path);
        } else if (fs::is_regular_file(status) && TakenFromFolder(path)) {
            AddFile(items, path, path.filename());
        } else if (fs::is_regular_file(status)) {
            items.push_back(
                ErrorItem(input, path.filename(), input + ": not a JPEG, PNG, BMP or PDF file"));
        } else {
            items.push_back(ErrorItem(input, path.filename(),
                                      input + ": " + (ec ? ec.message() : "no such file")));
        }
    }
    return items;
}

namespace {

fs::path NumberedName(const fs::path& relative, int k) {
    std::string file = relative.filename().string();
    std::size_t dot = file.find('.', 1);
    if (dot == std::string::npos) {
        dot = file.size();
    }
    file.insert(dot, " (" + std::to_string(k) + ")");
    return relative.parent_path() / file;
}

std::string SourceKey(const BatchItem& item) {
    std::error_code ec;
    const fs::path file = item.source == BatchItem::Source::Url
                              ? fs::path(item.input)
                              : fs::weakly_canonical(fs::absolute(item.file, ec), ec);
    return file.string() + '\n' + std::to_string(item.page);
}

}  // namespace

void AppendBatchItems(std::vector<BatchItem>& items, std::vector<BatchItem> listed) {
    std::set<std::string> names;
    std::set<std::string> sources;
    for (const BatchItem& item : items) {
        names.insert(item.relative.generic_string());
        sources.insert(SourceKey(item));
    }
    for (BatchItem& item : listed) {
        if (!sources.insert(SourceKey(item)).second) {
            continue;
        }
        const fs::path relative = item.relative;
        for (int k = 2; !names.insert(item.relative.generic_string()).second; ++k) {
            item.relative = NumberedName(relative, k);
        }
        items.push_back(std::move(item));
    }
}

int ShardOf(const BatchItem& item, int n) {
    return static_cast<int>(Fnv1a(item.relative.generic_string()) %
                            static_cast<std::uint64_t>(std::max(n, 1)));
}

// ---------------------------------------------------------------------------------------
// Options

double ReadConfiguredQps(const fs::path& programDir) {
    const ini::IniFile cfg(programDir / kConfigFileName);
    const std::string text = Trim(cfg.ReadString("service", "qps", "0"));
    double qps = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), qps);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(qps) && qps > 0
               ? qps
               : 0;
}

std::string CheckBatchOptions(const RequestKind& kind, const RunInputs& values) {
    if (kind.needs == Needs::PictureAndSide && TrimView(values.idCardSide).empty()) {
        return "    请选择身份证正反面！";
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// The run

namespace {

// The status of a failure that is an HTTP status line ("HTTP/1.1 503 ..."); 0 otherwise,
// which is a failed connection.
int FailureStatus(std::string_view failure) {
    if (!failure.starts_with("HTTP/")) {
        return 0;
    }
    const std::size_t blank = failure.find(' ');
    if (blank == std::string_view::npos || failure.size() < blank + 4) {
        return 0;
    }
    const std::optional<std::int32_t> status = TryStrToInt(failure.substr(blank + 1, 3));
    return status.value_or(0);
}

long ErrorCode(const json::Value& answer) {
    const json::Value* code = answer.Find("error_code");
    if (code == nullptr) {
        return 0;
    }
    try {
        return std::stol(code->text);
    } catch (const std::exception&) {
        return -1;  // present but not a number: still an error answer
    }
}

// The answer as the output box shows it, as the window saves it: line ends as "\n".
std::string Displayed(std::string_view answer) {
    const std::string formatted = json::FormatText(answer);
    std::string text;
    text.reserve(formatted.size());
    for (std::size_t i = 0; i < formatted.size(); ++i) {
        if (formatted[i] == '\r' && i + 1 < formatted.size() && formatted[i + 1] == '\n') {
            continue;
        }
        text += formatted[i];
    }
    return text;
}

bool AlreadyAnswered(const fs::path& jsonFile) {
    std::ifstream in(jsonFile, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
        const json::Value answer = json::ParseTree(text);
        return answer.kind == json::Value::Kind::Object && answer.Find("error_code") == nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

fs::path WithSuffix(const fs::path& outDir, const fs::path& relative, const char* suffix) {
    fs::path path = outDir / relative;
    path += suffix;
    return path;
}

constexpr fs::perms kFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

}  // namespace

struct BatchRun::Impl {
    std::vector<BatchItem> items;
    BatchOptions options;
    BatchListener listener;

    std::atomic<bool> cancelled{false};
    std::atomic<bool> stopTaking{false};
    std::atomic<std::size_t> next{0};

    std::mutex sleepMutex;  // with wake: waits that a cancel ends at once
    std::condition_variable wake;

    std::mutex eventMutex;  // one listener call at a time; guards summary
    BatchSummary summary;

    std::mutex tokenMutex;  // one renewal at a time
    std::string token;
    https::Cancellation tokenCancel;

    std::vector<std::unique_ptr<https::Cancellation>> calls;  // one per worker
    std::unique_ptr<Pacer> pacer;

    std::thread runner;
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool started = false;
    bool finished = false;

    void Emit(const BatchEvent& event) {
        const std::scoped_lock lock(eventMutex);
        switch (event.type) {
            case BatchEvent::Type::Done:
                ++summary.done;
                break;
            case BatchEvent::Type::Failed:
                ++summary.failed;
                break;
            case BatchEvent::Type::Skipped:
                ++summary.skipped;
                break;
            default:
                break;
        }
        if (listener) {
            listener(event);
        }
    }

    void StopRun(BatchStop why, std::string message) {
        stopTaking = true;
        const std::scoped_lock lock(eventMutex);
        if (summary.stop == BatchStop::Completed) {
            summary.stop = why;
            summary.stopMessage = std::move(message);
        }
    }

    std::string StopMessage() {
        const std::scoped_lock lock(eventMutex);
        return summary.stopMessage;
    }

    // Sleeps until then; false when the run was cancelled meanwhile.
    bool SleepUntil(Clock::time_point then) {
        std::unique_lock lock(sleepMutex);
        return !wake.wait_until(lock, then, [this] { return cancelled.load(); });
    }

    Clock::duration Seconds(double count) const {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(static_cast<double>(options.second.count()) *
                                                      count));
    }

    // A token other than the one that failed: the newer one when another call renewed it
    // meanwhile, else a new one. Empty when none could be had.
    std::string RenewToken(const std::string& failed) {
        const std::scoped_lock lock(tokenMutex);
        if (token != failed && !token.empty()) {
            return token;
        }
        std::string fresh;
        if (options.renewToken && !cancelled) {
            try {
                fresh = options.renewToken(tokenCancel);
            } catch (const std::exception&) {
                fresh.clear();
            }
        }
        if (!fresh.empty()) {
            token = fresh;
        }
        return fresh;
    }

    std::string CurrentToken() {
        const std::scoped_lock lock(tokenMutex);
        return token;
    }

    void Run();
    void Work(https::Cancellation& call);
    // freshConnection: the worker's next request needs a new connection; kept up to date.
    void Process(std::size_t index, https::Cancellation& call, https::ConnectionPool* pool,
                 bool& freshConnection);
    CallResult Send(const std::string& token, std::string_view body, https::Cancellation& call,
                    https::ConnectionPool* pool);
    std::optional<std::string> Body(const BatchItem& item, std::string& error);
    void Finish(std::size_t index, const json::Value& tree, std::string_view answer,
                https::Cancellation& call);

    BatchEvent ItemEvent(BatchEvent::Type type, std::size_t index) const {
        BatchEvent event;
        event.type = type;
        event.item = index;
        return event;
    }

    void Fail(std::size_t index, std::string error, long code = 0, std::string answer = {}) {
        BatchEvent event = ItemEvent(BatchEvent::Type::Failed, index);
        event.record = ErrorRecord(items[index], error);
        event.error = std::move(error);
        event.errorCode = code;
        event.answer = std::move(answer);
        Emit(event);
    }

    void Stop(std::size_t index, std::string error, long code = 0) {
        BatchEvent event = ItemEvent(BatchEvent::Type::Stopped, index);
        event.error = std::move(error);
        event.errorCode = code;
        Emit(event);
    }

    void Wait(std::size_t index, Clock::duration wait, BatchEvent::WaitReason reason, double qps) {
        BatchEvent event = ItemEvent(BatchEvent::Type::Waiting, index);
        event.wait = std::chrono::duration_cast<std::chrono::milliseconds>(wait);
        event.reason = reason;
        event.qps = qps;
        Emit(event);
    }
};

std::optional<std::string> BatchRun::Impl::Body(const BatchItem& item, std::string& error) {
    const RequestKind& kind = *options.kind;
    RunInputs in = options.values;
    in.imagePath.clear();
    in.url.clear();
    in.imageParam.clear();
    auto stop = [this] { return cancelled.load(); };
    try {
        switch (item.source) {
            case BatchItem::Source::Url:
                if (!Offers(kind, Piece::Url)) {
                    error = std::string(kind.displayName) + " takes no picture URL";
                    return std::nullopt;
                }
                in.url = item.input;
                break;
            case BatchItem::Source::PictureFile:
                in.imagePath = item.file.string();
                if (auto parameter = MakeImageParameter(item.file, kImageParameterLimit)) {
                    in.imageParam = std::move(*parameter);
                    break;
                }
                // Over the limit: shrunk as "缩小" shrinks it.
                [[fallthrough]];
            case BatchItem::Source::PdfPage: {
                in.imagePath = item.file.string();
                const QImage picture = item.source == BatchItem::Source::PdfPage
                                           ? RenderPdfPage(item.file, item.page)
                                           : ReadPicture(item.file);
                std::optional<ShrunkPicture> shrunk =
                    ShrinkToFit(picture, kImageParameterLimit, stop);
                if (!shrunk) {
                    if (!cancelled) {
                        error = item.input + ": the picture cannot be made small enough";
                    }
                    return std::nullopt;
                }
                in.imageParam = std::move(shrunk->parameter);
                break;
            }
        }
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
    if (CheckInputs(kind, in) != InputCheck::Ok) {
        error = Trim(CheckBatchOptions(kind, in));
        return std::nullopt;
    }
    return BuildBody(kind, in);
}

void BatchRun::Impl::Finish(std::size_t index, const json::Value& tree, std::string_view answer,
                            https::Cancellation& /*call*/) {
    const BatchItem& item = items[index];
    BatchEvent event = ItemEvent(BatchEvent::Type::Done, index);
    try {
        event.answer = Displayed(answer);
        event.text = RecognisedText(answer);
        event.record = AnswerRecord(item, tree);
        if (!options.outDir.empty()) {
            const fs::path json = WithSuffix(options.outDir, item.relative, ".json");
            std::error_code ec;
            fs::create_directories(json.parent_path(), ec);
            // The text first: an answer file alone means done, so it comes last.
            WriteFileAtomically(WithSuffix(options.outDir, item.relative, ".txt"), event.text,
                                kFileMode);
            WriteFileAtomically(json, event.answer, kFileMode);
        }
    } catch (const std::exception& e) {
        Fail(index, e.what());
        return;
    }
    Emit(event);
}

CallResult BatchRun::Impl::Send(const std::string& token, std::string_view body,
                                https::Cancellation& call, https::ConnectionPool* pool) {
    // As Recognize sends it, over the worker's kept-open connection.
    https::Options https = OptionsFor(options.service);
    https.contentType = "application/x-www-form-urlencoded";
    https.pool = pool;  // null: a connection of its own
    CallResult result = Call(RecognitionUrl(options.service, options.kind->member, token), body,
                             https, options.limits, &call);
    if (result.outcome == CallResult::Outcome::Answered && !IsValidUtf8(result.answer)) {
        result.answer.clear();
    }
    return result;
}

void BatchRun::Impl::Process(std::size_t index, https::Cancellation& call,
                             https::ConnectionPool* pool, bool& freshConnection) {
    const BatchItem& item = items[index];
    if (!item.error.empty()) {
        Fail(index, item.error);
        return;
    }
    if (!options.outDir.empty() && !options.force &&
        AlreadyAnswered(WithSuffix(options.outDir, item.relative, ".json"))) {
        Emit(ItemEvent(BatchEvent::Type::Skipped, index));
        return;
    }
    Emit(ItemEvent(BatchEvent::Type::Started, index));
    std::string error;
    const std::optional<std::string> body = Body(item, error);
    if (!body) {
        if (cancelled) {
            Stop(index, "cancelled");
        } else {
            Fail(index, error);
        }
        return;
    }

    int limitRetries = 0;    // error 18
    int networkRetries = 0;  // failed connection, 5xx
    bool tokenRenewed = false;
    for (int attempt = 1;; ++attempt) {
        if (cancelled) {
            Stop(index, "cancelled");
            return;
        }
        const Pacer::Slot slot = pacer->Take(Clock::now(), freshConnection);
        const Clock::duration wait = slot.at - Clock::now();
        if (wait >= std::chrono::milliseconds(1)) {
            Wait(index, wait, BatchEvent::WaitReason::Pace, slot.qps);
            if (!SleepUntil(slot.at)) {
                Stop(index, "cancelled");
                return;
            }
        }
        if (const Clock::time_point go = pacer->Go(Clock::now()); go > Clock::now()) {
            if (!SleepUntil(go)) {
                Stop(index, "cancelled");
                return;
            }
        }
        // A service limit or a missing token ended the run meanwhile: nothing more is sent.
        if (stopTaking) {
            Stop(index, StopMessage());
            return;
        }
        if (attempt > 1) {
            BatchEvent again = ItemEvent(BatchEvent::Type::Started, index);
            again.attempt = attempt;
            Emit(again);
        }
        const std::string token = CurrentToken();
        const CallResult result = Send(token, *body, call, pool);
        // After a failure the connection may be gone; an answer keeps it open.
        freshConnection = pool == nullptr || result.outcome != CallResult::Outcome::Answered;

        if (result.outcome == CallResult::Outcome::Cancelled || cancelled) {
            Stop(index, "cancelled");
            return;
        }
        if (result.outcome == CallResult::Outcome::Failed) {
            const int status = FailureStatus(result.failure);
            if ((status == 0 || status >= 500) && networkRetries < 2) {
                ++networkRetries;
                Wait(index, Seconds(1), BatchEvent::WaitReason::Retry, slot.qps);
                if (!SleepUntil(Clock::now() + Seconds(1))) {
                    Stop(index, "cancelled");
                    return;
                }
                continue;
            }
            Fail(index, result.failure);
            return;
        }

        const std::string_view answer = TrimView(result.answer);
        if (answer.empty()) {
            Fail(index, "文字识别失败！");
            return;
        }
        json::Value tree;
        try {
            tree = json::ParseTree(answer);
        } catch (const std::exception& e) {
            Fail(index, std::string("The answer is not JSON: ") + e.what());
            return;
        }
        const long code = ErrorCode(tree);
        if (code == 0) {
            Finish(index, tree, answer, call);
            return;
        }
        const json::Value* messageValue = tree.Find("error_msg");
        const std::string message =
            (messageValue != nullptr ? messageValue->text : std::string("error")) + " (" +
            std::to_string(code) + ")";
        switch (code) {
            case 18:
                if (limitRetries < 5) {
                    const Clock::duration backoff = Seconds(0.5 * (1 << limitRetries));
                    ++limitRetries;
                    const double qps = pacer->Lower(slot.generation, Clock::now());
                    Wait(index, backoff, BatchEvent::WaitReason::Backoff, qps);
                    if (!SleepUntil(Clock::now() + backoff)) {
                        Stop(index, "cancelled");
                        return;
                    }
                    continue;
                }
                break;
            case 17:
            case 19:
                StopRun(BatchStop::ServiceLimit, message);
                Stop(index, message, code);
                return;
            case 110:
            case 111:
                if (!tokenRenewed) {
                    tokenRenewed = true;
                    Wait(index, Clock::duration::zero(), BatchEvent::WaitReason::Token, slot.qps);
                    if (RenewToken(token).empty()) {
                        if (cancelled) {
                            Stop(index, "cancelled");
                            return;
                        }
                        StopRun(BatchStop::NoToken, "No new access token could be had");
                        Stop(index, message, code);
                        return;
                    }
                    continue;
                }
                break;
            default:
                break;
        }
        // The error answer is the item's result: kept, so that a later run sees it and
        // sends the item again.
        std::string shown;
        try {
            shown = Displayed(answer);
            if (!options.outDir.empty()) {
                const fs::path json = WithSuffix(options.outDir, item.relative, ".json");
                std::error_code ec;
                fs::create_directories(json.parent_path(), ec);
                fs::remove(WithSuffix(options.outDir, item.relative, ".txt"), ec);
                WriteFileAtomically(json, shown, kFileMode);
            }
        } catch (const std::exception& e) {
            Fail(index, e.what());
            return;
        }
        Fail(index, message, code, std::move(shown));
        return;
    }
}

void BatchRun::Impl::Work(https::Cancellation& call) {
    // The worker's connection stays open from one item to the next: one handshake, and
    // requests that reach the service when the pace sends them.
    std::optional<https::ConnectionPool> pool;
    try {
        pool.emplace();
    } catch (const std::exception&) {
        pool.reset();  // out of memory in libcurl: each call connects anew
    }
    bool freshConnection = true;
    while (!cancelled && !stopTaking) {
        const std::size_t index = next.fetch_add(1);
        if (index >= items.size()) {
            return;
        }
        Process(index, call, pool ? &*pool : nullptr, freshConnection);
    }
}

void BatchRun::Impl::Run() {
    if (token.empty() && !items.empty()) {
        if (RenewToken({}).empty()) {
            StopRun(cancelled ? BatchStop::Cancelled : BatchStop::NoToken,
                    cancelled ? std::string() : "No access token could be had");
        }
    }
    if (!stopTaking && !cancelled) {
        const std::size_t workers = std::min<std::size_t>(
            static_cast<std::size_t>(std::max(options.parallel, 1)), items.size());
        std::vector<std::thread> threads;
        threads.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i) {
            threads.emplace_back([this, i] { Work(*calls[i]); });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    BatchEvent last;
    last.type = BatchEvent::Type::Finished;
    {
        const std::scoped_lock lock(eventMutex);
        if (cancelled && summary.stop == BatchStop::Completed) {
            summary.stop = BatchStop::Cancelled;
        }
        summary.total = items.size();
        summary.notDone = summary.total - summary.done - summary.failed - summary.skipped;
        last.summary = summary;
        if (listener) {
            listener(last);
        }
    }
    const std::scoped_lock lock(doneMutex);
    finished = true;
    doneCv.notify_all();
}

BatchRun::BatchRun(std::vector<BatchItem> items, BatchOptions options, BatchListener listener)
    : impl_(std::make_unique<Impl>()) {
    impl_->items = std::move(items);
    impl_->options = std::move(options);
    impl_->listener = std::move(listener);
    impl_->token = impl_->options.token;
    impl_->pacer = std::make_unique<Pacer>(impl_->options.qps, impl_->options.second);
    const int workers = std::max(impl_->options.parallel, 1);
    for (int i = 0; i < workers; ++i) {
        impl_->calls.push_back(std::make_unique<https::Cancellation>());
    }
}

BatchRun::~BatchRun() {
    Cancel();
    if (impl_->runner.joinable()) {
        impl_->runner.join();
    }
}

const std::vector<BatchItem>& BatchRun::Items() const {
    return impl_->items;
}

void BatchRun::Start() {
    if (impl_->started) {
        return;
    }
    if (impl_->options.kind == nullptr) {
        throw std::invalid_argument("A batch run needs a kind");
    }
    impl_->started = true;
    impl_->runner = std::thread([impl = impl_.get()] { impl->Run(); });
}

void BatchRun::Cancel() {
    impl_->cancelled = true;
    {
        // Taken so that a sleeper between its check and its wait cannot miss the wake.
        const std::scoped_lock lock(impl_->sleepMutex);
    }
    impl_->wake.notify_all();
    for (const auto& call : impl_->calls) {
        call->Cancel();
    }
    impl_->tokenCancel.Cancel();
}

BatchSummary BatchRun::Wait() {
    if (!impl_->started) {
        return {};
    }
    std::unique_lock lock(impl_->doneMutex);
    impl_->doneCv.wait(lock, [this] { return impl_->finished; });
    const std::scoped_lock events(impl_->eventMutex);
    return impl_->summary;
}

}  // namespace pv
