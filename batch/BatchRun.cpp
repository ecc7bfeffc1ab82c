#include "batch/BatchRun.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "batch/BatchOptionCheck.h"
#include "batch/BatchPace.h"
#include "batch/BatchRecord.h"
#include "batch/BatchRetry.h"
#include "image/ImageParameter.h"
#include "image/PdfPages.h"
#include "image/PictureEncoding.h"
#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "recognition/OcrCall.h"
#include "recognition/RecognisedText.h"

namespace pv {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

fs::path WithSuffix(const fs::path& outDir, const fs::path& relative, const char* suffix) {
    fs::path path = outDir / relative;
    path += suffix;
    return path;
}

constexpr fs::perms kFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// How the requests of an item ended, for Process to report in one place.
struct ItemEnd {
    enum class Kind : std::uint8_t {
        Answer,   // the answer is the item's result: Done, or Failed by an error answer
        Failure,  // Failed with error, no answer to keep
        Stop,     // Stopped: not done, sent again next run
    };
    Kind kind = Kind::Stop;
    BatchStop why = BatchStop::Cancelled;  // Stop
    std::string error;                     // Failure, Stop; an error answer's message
    long code = 0;                         // the service's error_code
    std::string answer;                    // Answer: as received, trimmed
    json::Value tree;                      // Answer: the answer read

    static ItemEnd Cancelled() { return Stopped(BatchStop::Cancelled, "cancelled", 0); }

    static ItemEnd Stopped(BatchStop why, std::string error, long code) {
        ItemEnd end;
        end.why = why;
        end.error = std::move(error);
        end.code = code;
        return end;
    }

    static ItemEnd Failed(std::string error) {
        ItemEnd end;
        end.kind = Kind::Failure;
        end.error = std::move(error);
        return end;
    }
};

// A request's result: the reply the retry rules go by, and the item's end should it be the
// last.
struct Reading {
    BatchReply reply;
    ItemEnd end;
};

Reading Read(const CallResult& result) {
    Reading reading;
    if (result.outcome != CallResult::Outcome::Answered) {
        reading.reply.kind = BatchReply::Kind::NoAnswer;
        reading.reply.status = FailureStatus(result.failure);
        reading.end = ItemEnd::Failed(result.failure);
        return reading;
    }
    const std::string_view answer = TrimView(result.answer);
    if (answer.empty()) {
        reading.reply.kind = BatchReply::Kind::Unreadable;
        reading.end = ItemEnd::Failed("文字识别失败！");
        return reading;
    }
    ItemEnd& end = reading.end;
    try {
        end.tree = json::ParseTree(answer);
    } catch (const std::exception& e) {
        reading.reply.kind = BatchReply::Kind::Unreadable;
        end = ItemEnd::Failed(std::string("The answer is not JSON: ") + e.what());
        return reading;
    }
    end.kind = ItemEnd::Kind::Answer;
    end.answer = answer;
    end.code = ErrorCode(end.tree);
    reading.reply.errorCode = end.code;
    if (end.tree.kind != json::Value::Kind::Object) {
        end.error = "The answer is not a JSON object";
    } else if (!IsRecognition(end.tree)) {
        const json::Value* message = end.tree.Find("error_msg");
        end.error = (message != nullptr ? message->text : std::string("error")) + " (" +
                    std::to_string(end.code) + ")";
    }
    return reading;
}

// A worker thread's own: the cancel of its calls and its kept-open connection.
struct Worker {
    https::Cancellation& call;
    https::ConnectionPool* pool = nullptr;  // null: each call connects anew
    bool freshConnection = true;            // the next request needs a new connection
};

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

    // Why the run took no more items: set before stopTaking, so that a worker that sees
    // stopTaking finds it; never held around a listener call.
    std::mutex stopMutex;
    BatchStop stopWhy = BatchStop::Completed;
    std::string stopMessage;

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

    // No more items are taken; the first reason given is the run's.
    void StopRun(BatchStop why, std::string message) {
        {
            const std::scoped_lock lock(stopMutex);
            if (stopWhy == BatchStop::Completed) {
                stopWhy = why;
                stopMessage = std::move(message);
            }
        }
        stopTaking = true;
    }

    // The end of an item that found the run taking no more items.
    ItemEnd StoppedWithTheRun() {
        const std::scoped_lock lock(stopMutex);
        return ItemEnd::Stopped(stopWhy, stopMessage, 0);
    }

    // Sleeps until then; false when the run was cancelled meanwhile.
    bool SleepUntil(Clock::time_point then) {
        std::unique_lock lock(sleepMutex);
        return !wake.wait_until(lock, then, [this] { return cancelled.load(); });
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
    void Process(std::size_t index, Worker& worker);
    ItemEnd Request(std::size_t index, Worker& worker);
    // The item's turn under the pace, waited for; nullopt when the run was cancelled meanwhile.
    std::optional<Pacer::Slot> AwaitTurn(std::size_t index, Worker& worker);
    // Reports the wait and sleeps it; a cancel ends it early.
    void Pause(std::size_t index, Clock::duration wait, BatchEvent::WaitReason reason, double qps);
    CallResult Send(const std::string& token, std::string_view body, Worker& worker);
    std::optional<std::string> Body(const BatchItem& item, std::string& error);
    void Keep(std::size_t index, const ItemEnd& end);
    void WriteAnswer(const BatchItem& item, const std::string& shown,
                     const std::string* text) const;

    BatchEvent ItemEvent(BatchEvent::Type type, std::size_t index) const {
        BatchEvent event;
        event.type = type;
        event.item = index;
        return event;
    }

    void Fail(std::size_t index, std::string error) {
        BatchEvent event = ItemEvent(BatchEvent::Type::Failed, index);
        event.record = ErrorRecord(items[index], error);
        event.error = std::move(error);
        Emit(event);
    }

    void Stop(std::size_t index, BatchStop why, std::string error, long code) {
        BatchEvent event = ItemEvent(BatchEvent::Type::Stopped, index);
        event.stop = why;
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

// The answer is the item's result, an error answer too: kept, so that a later run sees it
// (and sends the item again when it is an error answer).
void BatchRun::Impl::Keep(std::size_t index, const ItemEnd& end) {
    const BatchItem& item = items[index];
    const bool recognised = IsRecognition(end.tree);
    BatchEvent event =
        ItemEvent(recognised ? BatchEvent::Type::Done : BatchEvent::Type::Failed, index);
    try {
        event.answer = Displayed(end.answer);
        if (recognised) {
            event.text = RecognisedText(end.answer);
            event.record = AnswerRecord(item, end.tree);
        } else {
            event.error = end.error;
            event.errorCode = end.code;
            event.record = ErrorRecord(item, end.error);
        }
        WriteAnswer(item, event.answer, recognised ? &event.text : nullptr);
    } catch (const std::exception& e) {
        Fail(index, e.what());
        return;
    }
    Emit(event);
}

// "<relative>.json", the answer as shown, and "<relative>.txt", its text; an error answer
// has no text, and one left from an earlier run goes.
void BatchRun::Impl::WriteAnswer(const BatchItem& item, const std::string& shown,
                                 const std::string* text) const {
    if (options.outDir.empty()) {
        return;
    }
    // Below the output folder, through no link on the way (WriteFileBelow).
    const fs::path json = WithSuffix({}, item.relative, ".json");
    const fs::path txt = WithSuffix({}, item.relative, ".txt");
    // The text first: an answer file alone means done, so it comes last.
    if (text != nullptr) {
        WriteFileBelow(options.outDir, txt, *text, kFileMode);
    } else {
        RemoveFileBelow(options.outDir, txt);
    }
    WriteFileBelow(options.outDir, json, shown, kFileMode);
}

CallResult BatchRun::Impl::Send(const std::string& token, std::string_view body, Worker& worker) {
    // As Recognize sends it, over the worker's kept-open connection.
    https::Options https = OptionsFor(options.service);
    https.contentType = "application/x-www-form-urlencoded";
    https.pool = worker.pool;  // null: a connection of its own
    CallResult result = Call(RecognitionUrl(options.service, options.kind->member, token), body,
                             https, options.limits, &worker.call);
    if (result.outcome == CallResult::Outcome::Answered && !IsValidUtf8(result.answer)) {
        result.answer.clear();
    }
    // After a failure the connection may be gone; an answer keeps it open.
    worker.freshConnection =
        worker.pool == nullptr || result.outcome != CallResult::Outcome::Answered;
    return result;
}

void BatchRun::Impl::Process(std::size_t index, Worker& worker) {
    const BatchItem& item = items[index];
    if (!item.error.empty()) {
        Fail(index, item.error);
        return;
    }
    if (!options.outDir.empty() && !options.force &&
        HoldsRecognition(options.outDir, WithSuffix({}, item.relative, ".json"))) {
        Emit(ItemEvent(BatchEvent::Type::Skipped, index));
        return;
    }
    Emit(ItemEvent(BatchEvent::Type::Started, index));
    const ItemEnd end = Request(index, worker);
    switch (end.kind) {
        case ItemEnd::Kind::Answer:
            Keep(index, end);
            break;
        case ItemEnd::Kind::Failure:
            Fail(index, end.error);
            break;
        case ItemEnd::Kind::Stop:
            Stop(index, end.why, end.error, end.code);
            break;
    }
}

// The item's requests, sent again as the retry rules say, until one of them ends it.
ItemEnd BatchRun::Impl::Request(std::size_t index, Worker& worker) {
    std::string error;
    const std::optional<std::string> body = Body(items[index], error);
    if (!body) {
        return cancelled ? ItemEnd::Cancelled() : ItemEnd::Failed(error);
    }
    // A cancel ends every wait early and the next turn is then refused: once sending has
    // begun, a cancel always leaves through the end of this loop.
    BatchRetries retries;
    for (int attempt = 1;; ++attempt) {
        const std::optional<Pacer::Slot> slot = AwaitTurn(index, worker);
        if (!slot) {
            break;
        }
        // A service limit or a missing token ended the run meanwhile: nothing more is sent.
        if (stopTaking) {
            return StoppedWithTheRun();
        }
        if (attempt > 1) {
            BatchEvent again = ItemEvent(BatchEvent::Type::Started, index);
            again.attempt = attempt;
            Emit(again);
        }
        const std::string token = CurrentToken();
        const CallResult result = Send(token, *body, worker);
        if (result.outcome == CallResult::Outcome::Cancelled || cancelled) {
            break;
        }

        Reading reading = Read(result);
        const BatchDecision decision = DecideAfterReply(reading.reply, retries, options.second);
        retries = decision.retries;
        switch (decision.action) {
            case BatchAction::Done:
            case BatchAction::Fail:
                return std::move(reading.end);
            case BatchAction::Resend:
                Pause(index, decision.wait, BatchEvent::WaitReason::Retry, slot->qps);
                break;
            case BatchAction::BackOff:
                Pause(index, decision.wait, BatchEvent::WaitReason::Backoff,
                      pacer->Lower(slot->generation, Clock::now()));
                break;
            case BatchAction::RenewToken:
                Wait(index, Clock::duration::zero(), BatchEvent::WaitReason::Token, slot->qps);
                if (RenewToken(token).empty() && !cancelled) {
                    StopRun(BatchStop::NoToken, "No new access token could be had");
                    return ItemEnd::Stopped(BatchStop::NoToken, reading.end.error,
                                            reading.end.code);
                }
                break;
            case BatchAction::StopTaking:
                StopRun(BatchStop::ServiceLimit, reading.end.error);
                return ItemEnd::Stopped(BatchStop::ServiceLimit, reading.end.error,
                                        reading.end.code);
        }
    }
    return ItemEnd::Cancelled();
}

std::optional<Pacer::Slot> BatchRun::Impl::AwaitTurn(std::size_t index, Worker& worker) {
    if (cancelled) {
        return std::nullopt;
    }
    const Pacer::Slot slot = pacer->Take(Clock::now(), worker.freshConnection);
    const Clock::duration wait = slot.at - Clock::now();
    if (wait >= std::chrono::milliseconds(1)) {
        Wait(index, wait, BatchEvent::WaitReason::Pace, slot.qps);
        if (!SleepUntil(slot.at)) {
            return std::nullopt;
        }
    }
    if (const Clock::time_point go = pacer->Go(Clock::now()); go > Clock::now()) {
        if (!SleepUntil(go)) {
            return std::nullopt;
        }
    }
    return slot;
}

void BatchRun::Impl::Pause(std::size_t index, Clock::duration wait, BatchEvent::WaitReason reason,
                           double qps) {
    Wait(index, wait, reason, qps);
    SleepUntil(Clock::now() + wait);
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
    Worker worker{call, pool ? &*pool : nullptr};
    while (!cancelled && !stopTaking) {
        const std::size_t index = next.fetch_add(1);
        if (index >= items.size()) {
            return;
        }
        Process(index, worker);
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
        {
            const std::scoped_lock stop(stopMutex);
            summary.stop = stopWhy;
            summary.stopMessage = stopMessage;
        }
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
