#include "batch/BatchRun.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <QImageReader>
#include "batch/BatchLines.h"
#include "batch/BatchOptionCheck.h"
#include "batch/BatchPace.h"

#include "batch/BatchPdfs.h"
#include "batch/BatchRecord.h"
#include "batch/BatchRetry.h"
#include "batch/BatchTables.h"
#include "image/FileSignature.h"
#include "image/ImageParameter.h"
#include "image/PdfPages.h"
#include "image/PictureEncoding.h"
#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "recognition/OcrCall.h"
#include "recognition/Paragraphs.h"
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

fs::path WithSuffix(const fs::path& outDir, const fs::path& relative, std::string_view suffix) {
    fs::path path = outDir / relative;
    path += suffix;
    return path;
}

// The files a run writes below its output folder end so: answers, texts, records, tables.
constexpr std::array<std::string_view, 5> kOutputSuffixes = {".json", ".txt", ".source", ".xlsx",
                                                             ".csv"};

// A temporary file older than this was left by a run that was killed: no write lasts a day.
constexpr std::chrono::hours kStaleTemporary{24};

constexpr fs::perms kFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// How the requests of an item ended, for Process to report in one place.
struct ItemEnd {
    enum class Kind : std::uint8_t {
        Answer,   // the answer is the item's result: Done, or Failed by an error answer
        Failure,  // Failed with problem, no answer to keep
        Stop,     // Stopped: not done, sent again next run
    };
    Kind kind = Kind::Stop;
    BatchStop why = BatchStop::Cancelled;  // Stop
    BatchProblem problem;                  // Failure, Stop; an error answer's message and code
    std::string answer;                    // Answer: as received, trimmed
    json::Value tree;                      // Answer: the answer read
    std::string source;  // Answer: its SourceRecord, taken before the item was read
    QSize sent;          // Answer: the size of the picture sent, which its positions refer to

    static ItemEnd Cancelled() { return Stopped(BatchStop::Cancelled, {BatchReason::Cancelled}); }

    static ItemEnd Stopped(BatchStop why, BatchProblem problem) {
        ItemEnd end;
        end.why = why;
        end.problem = std::move(problem);
        return end;
    }

    static ItemEnd Failed(BatchProblem problem) {
        ItemEnd end;
        end.kind = Kind::Failure;
        end.problem = std::move(problem);
        return end;
    }

    // No answer at all, not even a status: the service may be gone.
    bool Unreached() const {
        return kind == Kind::Failure && problem.reason == BatchReason::NoConnection;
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
        reading.end = ItemEnd::Failed(
            {reading.reply.status != 0 ? BatchReason::HttpStatus : BatchReason::NoConnection,
             result.failure});
        return reading;
    }
    const std::string_view answer = TrimView(result.answer);
    if (answer.empty()) {
        reading.reply.kind = BatchReply::Kind::Unreadable;
        reading.end = ItemEnd::Failed({BatchReason::EmptyAnswer});
        return reading;
    }
    ItemEnd& end = reading.end;
    try {
        end.tree = json::ParseTree(answer);
    } catch (const std::exception& e) {
        reading.reply.kind = BatchReply::Kind::Unreadable;
        end = ItemEnd::Failed({BatchReason::NotJson, e.what()});
        return reading;
    }
    end.kind = ItemEnd::Kind::Answer;
    end.answer = answer;
    const long code = ErrorCode(end.tree);
    reading.reply.errorCode = code;
    if (end.tree.kind != json::Value::Kind::Object) {
        end.problem = {BatchReason::NotAnAnswer};
    } else if (!IsRecognition(end.tree)) {
        const json::Value* message = end.tree.Find("error_msg");
        end.problem = {BatchReason::ErrorAnswer, message != nullptr ? message->text : "", {}, code};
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
    BatchProblem stopProblem;

    // The items whose connection failed since the last reply of the service, not yet
    // reported: failures once the service answers again, not done when the run stops.
    std::mutex unreachedMutex;
    std::vector<std::pair<std::size_t, BatchProblem>> unreached;

    std::mutex tokenMutex;  // one renewal at a time
    std::string token;
    bool renewalFailed = false;  // asked once in vain: the run is stopping, nobody asks again
    https::Cancellation tokenCancel;

    std::vector<std::unique_ptr<https::Cancellation>> calls;  // one per worker
    std::unique_ptr<Pacer> pacer;
    PdfDocuments pdfs;  // each PDF opened once for its pages, not once a page
    // What was read on each item, for the searchable PDFs; each written by the one worker
    // that takes its item, read once the workers have ended.
    std::vector<PageReading> readings;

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
    void StopRun(BatchStop why, BatchProblem problem) {
        {
            const std::scoped_lock lock(stopMutex);
            if (stopWhy == BatchStop::Completed) {
                stopWhy = why;
                stopProblem = std::move(problem);
            }
        }
        stopTaking = true;
    }

    // The end of an item that found the run taking no more items.
    ItemEnd StoppedWithTheRun() {
        const std::scoped_lock lock(stopMutex);
        return ItemEnd::Stopped(stopWhy, stopProblem);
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
        if (renewalFailed) {
            return {};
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
        } else if (!cancelled) {
            renewalFailed = true;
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
    void Report(std::size_t index, const ItemEnd& end);
    // After an item's requests: holds a failed connection, or reports the ones held once
    // the service has replied.
    bool HoldUnreached(std::size_t index, const ItemEnd& end);
    void ReleaseUnreached(bool stopped);
    ItemEnd Request(std::size_t index, Worker& worker);
    // The item's turn under the pace, waited for; nullopt when the run was cancelled or
    // stopped meanwhile. A shard's request is let go a handshake ahead of its slot, to wait
    // in HoldUntil once connected.
    std::optional<Pacer::Slot> AwaitTurn(std::size_t index, Worker& worker);
    // Waits for the slot, and for a later one when it came too late for it (the slot is
    // updated); false when the run was cancelled or stopped meanwhile.
    bool HoldUntil(Pacer::Slot& slot);
    // Reports the wait and sleeps it; a cancel ends it early.
    void Pause(std::size_t index, Clock::duration wait, BatchEvent::WaitReason reason, double qps);
    CallResult Send(const std::string& token, std::string_view body, Worker& worker,
                    Pacer::Slot& slot);
    std::optional<std::string> Body(const BatchItem& item, BatchProblem& problem, QSize& sent);
    // The size of the picture an earlier run sent for the item (unless it had to be shrunk);
    // empty when it cannot be read.
    QSize SentSize(const BatchItem& item);
    bool WantsPdfs() const { return options.searchablePdfs || !options.joinedPdf.empty(); }
    void WritePdfs();
    void Keep(std::size_t index, const ItemEnd& end);
    BatchProblem WriteAnswer(const BatchItem& item, const std::string& shown,
                             const std::string* text, const json::Value* recognition, bool& noTable,
                             const std::string& source) const;
    BatchProblem WriteTableFile(const BatchItem& item, const json::Value* recognition,
                                bool& noTable) const;

    BatchEvent ItemEvent(BatchEvent::Type type, std::size_t index) const {
        BatchEvent event;
        event.type = type;
        event.item = index;
        return event;
    }

    void Fail(std::size_t index, BatchProblem problem) {
        BatchEvent event = ItemEvent(BatchEvent::Type::Failed, index);
        event.problem = std::move(problem);
        Emit(event);
    }

    void Stop(std::size_t index, BatchStop why, BatchProblem problem) {
        BatchEvent event = ItemEvent(BatchEvent::Type::Stopped, index);
        event.stop = why;
        event.problem = std::move(problem);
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

QSize BatchRun::Impl::SentSize(const BatchItem& item) {
    try {
        if (item.source == BatchItem::Source::PdfPage) {
            return pdfs.RenderedSize(item.file, item.page);
        }
        if (item.source == BatchItem::Source::PictureFile) {
            return QImageReader(QString::fromStdString(item.file.string())).size();
        }
    } catch (const std::exception&) {
        // not readable now: the page goes without text
    }
    return {};
}

std::optional<std::string> BatchRun::Impl::Body(const BatchItem& item, BatchProblem& problem,
                                                QSize& sent) {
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
                    problem = {BatchReason::NoUrl};
                    return std::nullopt;
                }
                in.url = item.input;
                break;
            case BatchItem::Source::PictureFile:
                // Checked again as it is read: the file may have been swapped since it was
                // listed, for a link to something else.
                if (!IsPictureSignature(SignatureOfFile(item.file))) {
                    problem = {BatchReason::NotAPicture};
                    return std::nullopt;
                }
                in.imagePath = item.file.string();
                if (auto parameter = MakeImageParameter(item.file, kImageParameterLimit)) {
                    in.imageParam = std::move(*parameter);
                    if (WantsPdfs()) {
                        sent = QImageReader(QString::fromStdString(item.file.string())).size();
                    }
                    break;
                }
                // Over the limit: shrunk as "缩小" shrinks it.
                [[fallthrough]];
            case BatchItem::Source::PdfPage: {
                in.imagePath = item.file.string();
                const QImage picture = item.source == BatchItem::Source::PdfPage
                                           ? pdfs.Render(item.file, item.page)
                                           : ReadPicture(item.file);
                std::optional<ShrunkPicture> shrunk =
                    ShrinkToFit(picture, kImageParameterLimit, stop);
                if (!shrunk) {
                    if (!cancelled) {
                        problem = {BatchReason::PictureTooLarge};
                    }
                    return std::nullopt;
                }
                in.imageParam = std::move(shrunk->parameter);
                sent = shrunk->size;
                break;
            }
        }
    } catch (const PdfPageError& e) {
        problem = {BatchReason::PdfPageUndrawable, e.what()};
        return std::nullopt;
    } catch (const PdfError& e) {
        problem = {BatchReason::PdfUnreadable, e.what()};
        return std::nullopt;
    } catch (const std::exception& e) {
        problem = {BatchReason::PictureUnreadable, e.what()};
        return std::nullopt;
    }
    if (CheckInputs(kind, in) != InputCheck::Ok) {
        problem = {CheckBatchOptions(kind, in)};
        if (!problem.Has()) {
            problem = {BatchReason::PictureUnreadable};
        }
        return std::nullopt;
    }
    return BuildBody(kind, in);
}

// The answer is the item's result, an error answer too: kept, so that a later run sees it
// (and sends the item again when it is an error answer), unless a recognition is there
// already (a resend with force): an error answer never replaces a good one.
void BatchRun::Impl::Keep(std::size_t index, const ItemEnd& end) {
    const BatchItem& item = items[index];
    const bool recognised = IsRecognition(end.tree);
    BatchEvent event =
        ItemEvent(recognised ? BatchEvent::Type::Done : BatchEvent::Type::Failed, index);
    BatchProblem unwritten;
    try {
        event.answer = Displayed(end.answer);
        if (recognised) {
            event.text =
                options.paragraphs ? ParagraphText(end.answer) : RecognisedText(end.answer);
            event.record = AnswerLine(item, end.tree);
            if (WantsPdfs()) {
                readings[index] = {end.answer, end.sent};
            }
        } else {
            event.problem = end.problem;
        }
        const bool keepsGoodAnswer =
            !recognised && !options.outDir.empty() &&
            HoldsRecognition(options.outDir, WithSuffix({}, item.relative, ".json"));
        if (!keepsGoodAnswer) {
            unwritten = WriteAnswer(item, event.answer, recognised ? &event.text : nullptr,
                                    recognised ? &end.tree : nullptr, event.noTable, end.source);
        }
    } catch (const std::exception& e) {
        unwritten = {BatchReason::WriteFailed, e.what()};
    }
    if (unwritten.Has()) {
        // The folder itself, not this one file: every further answer would be lost too.
        if (BatchProblem folder = CheckOutputFolder(options.outDir); folder.Has()) {
            StopRun(BatchStop::OutputFolder, folder);
            Stop(index, BatchStop::OutputFolder, std::move(folder));
        } else {
            Fail(index, std::move(unwritten));
        }
        return;
    }
    Emit(event);
}

// "<relative>.json", the answer as shown, "<relative>.txt", its text, and its table file
// when asked; an error answer has no text and no table, and those left from an earlier run
// go. Then the record of what the answer answers (source; none when empty).
BatchProblem BatchRun::Impl::WriteAnswer(const BatchItem& item, const std::string& shown,
                                         const std::string* text, const json::Value* recognition,
                                         bool& noTable, const std::string& source) const {
    if (options.outDir.empty()) {
        return {};
    }
    // Below the output folder, through no link on the way (WriteFileBelow).
    const fs::path json = WithSuffix({}, item.relative, ".json");
    const fs::path txt = WithSuffix({}, item.relative, ".txt");
    const fs::path record = SourceRecordPath(item.relative);
    // The old record goes first and the new one comes last: an answer with its record means
    // done, and a write stopped midway must leave none that claims another input's answer.
    // The text and the table before the answer file, for the same reason.
    const fs::path* writing = &record;
    try {
        RemoveFileBelow(options.outDir, record);
        writing = &txt;
        if (text != nullptr) {
            WriteFileBelow(options.outDir, txt, *text, kFileMode);
        } else {
            RemoveFileBelow(options.outDir, txt);
        }
        if (BatchProblem table = WriteTableFile(item, recognition, noTable); table.Has()) {
            return table;
        }
        writing = &json;
        WriteFileBelow(options.outDir, json, shown, kFileMode);
        writing = &record;
        if (!source.empty()) {
            WriteFileBelow(options.outDir, record, source, kFileMode);
        }
    } catch (const WriteError& e) {
        return {BatchReason::WriteFailed, e.Reason(), (options.outDir / *writing).string()};
    }
    return {};
}

// The item's table file, when asked: the recognition's tables, or no file when it has none
// (noTable) or is no recognition.
BatchProblem BatchRun::Impl::WriteTableFile(const BatchItem& item, const json::Value* recognition,
                                            bool& noTable) const {
    if (options.tables == TableFile::None) {
        return {};
    }
    const fs::path table = WithSuffix({}, item.relative, TableFileSuffix(options.tables));
    try {
        std::optional<std::string> bytes;
        if (recognition != nullptr) {
            bytes = TableFileBytes(options.tables, *recognition);
            noTable = !bytes;
        }
        if (bytes) {
            WriteFileBelow(options.outDir, table, *bytes, kFileMode);
        } else {
            RemoveFileBelow(options.outDir, table);
        }
    } catch (const WriteError& e) {
        return {BatchReason::WriteFailed, e.Reason(), (options.outDir / table).string()};
    } catch (const std::exception& e) {  // the workbook could not be made
        return {BatchReason::WriteFailed, e.what(), (options.outDir / table).string()};
    }
    return {};
}

CallResult BatchRun::Impl::Send(const std::string& token, std::string_view body, Worker& worker,
                                Pacer::Slot& slot) {
    // As Recognize sends it, over the worker's kept-open connection.
    https::Options https = OptionsFor(options.service);
    https.contentType = "application/x-www-form-urlencoded";
    https.pool = worker.pool;  // null: a connection of its own
    if (pacer->OnGrid()) {
        // Connected, the request waits for its slot: a handshake, the worker's first or one
        // the pool makes on its own, then costs the shard no slot.
        https.beforeSending = [this, &slot] { return HoldUntil(slot); };
    }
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
    if (item.problem.Has()) {
        Fail(index, item.problem);
        return;
    }
    // Taken before the item is read: a file changed while it is sent is sent again next run.
    std::string source = options.outDir.empty() ? std::string() : SourceRecord(item);
    if (!options.outDir.empty() && !options.force &&
        HoldsAnswerTo(options.outDir, item.relative, source)) {
        // Answered by an earlier run, perhaps without its table file: made from the answer
        // kept, never by asking again.
        BatchEvent event = ItemEvent(BatchEvent::Type::Skipped, index);
        if (options.tables != TableFile::None || WantsPdfs()) {
            const std::optional<json::Value> kept =
                StoredRecognition(options.outDir, WithSuffix({}, item.relative, ".json"));
            if (BatchProblem table = WriteTableFile(item, kept ? &*kept : nullptr, event.noTable);
                table.Has()) {
                Fail(index, std::move(table));
                return;
            }
            if (kept && WantsPdfs()) {
                readings[index] = {CompactJson(*kept), SentSize(item)};
            }
        }
        Emit(event);
        return;
    }
    Emit(ItemEvent(BatchEvent::Type::Started, index));
    ItemEnd end = Request(index, worker);
    end.source = std::move(source);
    if (!HoldUnreached(index, end)) {
        Report(index, end);
    }
}

void BatchRun::Impl::Report(std::size_t index, const ItemEnd& end) {
    switch (end.kind) {
        case ItemEnd::Kind::Answer:
            Keep(index, end);
            break;
        case ItemEnd::Kind::Failure:
            Fail(index, end.problem);
            break;
        case ItemEnd::Kind::Stop:
            Stop(index, end.why, end.problem);
            break;
    }
}

bool BatchRun::Impl::HoldUnreached(std::size_t index, const ItemEnd& end) {
    // Any reply, even a status or an unreadable answer, shows the service is there.
    const BatchReason why = end.problem.reason;
    const bool replied = end.kind == ItemEnd::Kind::Answer ||
                         (end.kind == ItemEnd::Kind::Failure &&
                          (why == BatchReason::HttpStatus || why == BatchReason::EmptyAnswer ||
                           why == BatchReason::NotJson));
    if (replied) {
        ReleaseUnreached(false);
        return false;
    }
    if (!end.Unreached()) {
        return false;
    }
    bool gone = false;
    bool stopping = false;
    {
        // Held and counted under one lock with the stop, so that an item ending after the
        // run stopped for this reason is never held past the release.
        const std::scoped_lock lock(unreachedMutex);
        stopping = stopTaking;
        if (!stopping) {
            unreached.emplace_back(index, end.problem);
            gone = unreached.size() >= kUnreachableItems;
            if (gone) {
                StopRun(BatchStop::Unreachable, end.problem);
            }
        }
    }
    if (stopping) {
        // The run stops already: this item waits for the next run with the others.
        Report(index, StoppedWithTheRun());
    } else if (gone) {
        ReleaseUnreached(true);
    }
    return true;
}

// Reports the items held: failed each by its own connection, or stopped with the run, not
// done, when the service is gone (one reason for the whole run, not one line per item).
void BatchRun::Impl::ReleaseUnreached(bool stopped) {
    std::vector<std::pair<std::size_t, BatchProblem>> held;
    {
        const std::scoped_lock lock(unreachedMutex);
        held.swap(unreached);
    }
    for (auto& [index, problem] : held) {
        if (stopped) {
            Stop(index, BatchStop::Unreachable, std::move(problem));
        } else {
            Fail(index, std::move(problem));
        }
    }
}

// The item's requests, sent again as the retry rules say, until one of them ends it.
ItemEnd BatchRun::Impl::Request(std::size_t index, Worker& worker) {
    BatchProblem problem;
    QSize sent;
    const std::optional<std::string> body = Body(items[index], problem, sent);
    if (!body) {
        return cancelled ? ItemEnd::Cancelled() : ItemEnd::Failed(std::move(problem));
    }
    // A cancel ends every wait early and the next turn is then refused: once sending has
    // begun, a cancel always leaves through the end of this loop.
    BatchRetries retries;
    for (int attempt = 1;; ++attempt) {
        std::optional<Pacer::Slot> slot = AwaitTurn(index, worker);
        if (!slot && !cancelled && stopTaking) {
            return StoppedWithTheRun();
        }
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
        const CallResult result = Send(token, *body, worker, *slot);
        if (result.outcome == CallResult::Outcome::Cancelled && !cancelled && stopTaking) {
            return StoppedWithTheRun();  // held for its slot while the run stopped
        }
        if (result.outcome == CallResult::Outcome::Cancelled || cancelled) {
            break;
        }

        Reading reading = Read(result);
        const BatchDecision decision = DecideAfterReply(reading.reply, retries, options.second);
        retries = decision.retries;
        switch (decision.action) {
            case BatchAction::Done:
            case BatchAction::Fail:
                reading.end.sent = sent;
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
                    StopRun(BatchStop::NoToken, {BatchReason::NoToken});
                    return ItemEnd::Stopped(BatchStop::NoToken, reading.end.problem);
                }
                break;
            case BatchAction::StopTaking:
                StopRun(BatchStop::ServiceLimit, reading.end.problem);
                return ItemEnd::Stopped(BatchStop::ServiceLimit, reading.end.problem);
        }
    }
    return ItemEnd::Cancelled();
}

std::optional<Pacer::Slot> BatchRun::Impl::AwaitTurn(std::size_t index, Worker& worker) {
    if (cancelled) {
        return std::nullopt;
    }
    Pacer::Slot slot = pacer->Take(Clock::now(), worker.freshConnection);
    const Clock::duration wait = slot.at - Clock::now();
    if (wait >= std::chrono::milliseconds(1)) {
        Wait(index, wait, BatchEvent::WaitReason::Pace, slot.qps);
    }
    if (pacer->OnGrid()) {
        // Early enough to connect first, whether the pool still holds the connection or not;
        // the rest of the wait, and the check for lateness, come once connected.
        const Clock::time_point early = slot.at - pacer->HandshakeAllowance();
        if (early > Clock::now() && !SleepUntil(early)) {
            return std::nullopt;
        }
        return slot;
    }
    return HoldUntil(slot) ? std::optional<Pacer::Slot>(slot) : std::nullopt;
}

bool BatchRun::Impl::HoldUntil(Pacer::Slot& slot) {
    // A thread that wakes too late for its slot is given a later one, and waits again. Waits
    // on the sleepers' condition, so that a cancel ends them at once.
    for (;;) {
        if (slot.at > Clock::now() && !SleepUntil(slot.at)) {
            return false;
        }
        if (cancelled || stopTaking) {
            return false;
        }
        const std::optional<Pacer::Slot> later = pacer->Go(slot, Clock::now());
        if (!later) {
            return true;
        }
        slot = *later;
    }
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
    // The folder first: neither a token nor a request is spent on answers it cannot keep.
    if (!options.outDir.empty() && !items.empty()) {
        BatchProblem folder = CheckOutputFolder(options.outDir);
        if (!folder.Has() && !options.folderLock) {
            auto lock = std::make_shared<OutputFolderLock>();
            folder = lock->Take(options.outDir, options.shard);
            options.folderLock = std::move(lock);
        }
        if (folder.Has()) {
            StopRun(BatchStop::OutputFolder, std::move(folder));
        } else {
            RemoveStaleTemporaryFiles(options.outDir, kOutputSuffixes, kStaleTemporary);
        }
    }
    // Items that all fail as listed (missing files, locked PDFs) need no token.
    const bool sends =
        std::ranges::any_of(items, [](const BatchItem& item) { return !item.problem.Has(); });
    if (!stopTaking && token.empty() && sends) {
        if (RenewToken({}).empty()) {
            StopRun(cancelled ? BatchStop::Cancelled : BatchStop::NoToken,
                    {cancelled ? BatchReason::Cancelled : BatchReason::NoToken});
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
        // Fewer connection failures in a row than stop a run: each item failed by its own.
        ReleaseUnreached(false);
        if (WantsPdfs() && !stopTaking && !cancelled) {
            WritePdfs();
        }
    }
    // Every answer is written: the folder is free for the next run as soon as this one ends.
    options.folderLock.reset();
    BatchEvent last;
    last.type = BatchEvent::Type::Finished;
    {
        const std::scoped_lock lock(eventMutex);
        {
            const std::scoped_lock stop(stopMutex);
            summary.stop = stopWhy;
            summary.stopProblem = stopProblem;
        }
        if (cancelled && summary.stop == BatchStop::Completed) {
            summary.stop = BatchStop::Cancelled;
            summary.stopProblem = {BatchReason::Cancelled};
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

// Once every item was taken: a stopped run's PDFs would lack pages that the next run adds.
void BatchRun::Impl::WritePdfs() {
    PdfOutputs outputs;
    if (options.searchablePdfs) {
        outputs.outDir = options.outDir;
    }
    outputs.joined = options.joinedPdf;
    if (!outputs.Any()) {
        return;
    }
    PdfResult result =
        WriteSearchablePdfs(items, readings, outputs, [this] { return cancelled.load(); });
    const std::scoped_lock lock(eventMutex);
    summary.pdfsWritten = result.written;
    summary.pdfProblems = std::move(result.problems);
}

BatchProblem CheckOutputFolder(const fs::path& outDir) {
    std::error_code ec;
    fs::create_directories(outDir, ec);
    if (ec) {
        return {BatchReason::OutputFolder, ec.message(), outDir.string()};
    }
    // A file made and removed: the folder's mode and owner, a read-only mount, a folder in
    // name only all show here, with the system's reason.
    std::string probe = (outDir / ".pellavine-probe-XXXXXX").string();
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        return {BatchReason::OutputFolder, std::generic_category().message(errno), outDir.string()};
    }
    close(fd);
    unlink(probe.c_str());
    return {};
}

BatchRun::BatchRun(std::vector<BatchItem> items, BatchOptions options, BatchListener listener)
    : impl_(std::make_unique<Impl>()) {
    impl_->items = std::move(items);
    impl_->options = std::move(options);
    impl_->listener = std::move(listener);
    impl_->token = impl_->options.token;
    Shard shard;
    if (impl_->options.shard) {
        shard = {impl_->options.shard->first, impl_->options.shard->second};
    }
    impl_->pacer = std::make_unique<Pacer>(impl_->options.qps, impl_->options.second, shard);
    if (impl_->WantsPdfs()) {
        impl_->readings.resize(impl_->items.size());
    }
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
