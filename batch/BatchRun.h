#pragma once
// Many pictures at once: the run that sends a batch's items (batch/BatchItems.h) to the
// service N at a time, paced, retried by error code (batch/BatchRetry.h), with the answers
// written beside each other in an output folder.
//
// Plain C++ without a window: the command line prints the run's events, the batch window
// shows them. Events come on the run's own threads, one at a time; a window copies each one
// to its own thread (the event is a plain value) and must not block in the listener.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/BatchItems.h"
#include "batch/BatchLock.h"
#include "batch/BatchPdfs.h"
#include "batch/BatchReason.h"
#include "batch/BatchTables.h"
#include "platform/HttpsClient.h"
#include "platform/ServiceCall.h"
#include "platform/Settings.h"
#include "recognition/RequestBody.h"
#include "recognition/RequestType.h"
#include "recognition/RequestVocabulary.h"

namespace pv {

struct BatchOptions {
    const RequestKind* kind = nullptr;  // required
    // The option panel's values. The picture and URL fields are ignored: each item sets them.
    RunInputs values;
    // Where "<relative>.json" and "<relative>.txt" go, with the record of what each answer
    // answers (batch/BatchRecord.h); empty: nothing is written and nothing is skipped (the
    // answers come in the events alone). Name the items around folders in it first
    // (NameAroundFolders).
    std::filesystem::path outDir;
    int parallel = 2;  // calls at once, at least 1
    // The account's requests a second, evenly spread; 0: no pace. A shard keeps to its share
    // of them (ShareOfPace), on its own slots of the account's grid (SlotGrid), so that the
    // shards of a run together keep to the account's.
    double qps = 0;
    bool force = false;  // send items whose answer is already in outDir too
    // Also "<relative>.xlsx" or ".csv" in outDir, the answer's tables, for each answer that
    // has one; for an item skipped as answered, made from the answer kept there.
    TableFile tables = TableFile::None;
    // Also each input file's searchable PDF in outDir (batch/BatchPdfs.h), and every page of
    // the run in joinedPdf when it is not empty; written once every item was taken. The
    // kind should be one whose answers locate their lines.
    bool searchablePdfs = false;
    // The texts ("<relative>.txt", BatchEvent::text) as paragraphs (recognition/Paragraphs.h)
    // rather than the lines as read.
    bool paragraphs = false;
    std::filesystem::path joinedPdf;
    // This run is shard K of N (--shard K/N), whose shards share outDir; empty: a whole run.
    std::optional<std::pair<int, int>> shard;
    // The lock on outDir when the front end took it already (before it asked for a token);
    // null: the run takes it before its first request and holds it to its end.
    std::shared_ptr<const OutputFolderLock> folderLock;

    ServiceSettings service;
    CallLimits limits;
    // The token to begin with; empty: renewToken is asked before the first call (not at all
    // when every item fails as listed).
    std::string token;
    // A new token (after error 110 or 111, or when none was given), or empty text when none
    // could be had. Called on the run's threads, one call at a time, with the run's
    // cancellation; may be empty itself (then no token can be renewed).
    std::function<std::string(https::Cancellation& cancel)> renewToken;

    // The length of a second for the pace and every wait of the retries; tests shorten it.
    std::chrono::milliseconds second{1000};
};

// Why a run ended, or an item was stopped.
enum class BatchStop : std::uint8_t {
    Completed,     // every item was taken
    Cancelled,     // Cancel() was called
    ServiceLimit,  // error 17 or 19: the account may send no more for now
    NoToken,       // no token at the start, or no new one after 110/111
    OutputFolder,  // the output folder cannot be written, or another run is using it: checked
                   // before the first request
    Unreachable,   // no connection to the service for several items in a row
};

// Items in a row whose connection failed (after their retries) that stop a run: the service
// is not there, and every further item would only wait for the same failure.
inline constexpr std::size_t kUnreachableItems = 3;

struct BatchSummary {
    std::size_t total = 0;    // items in the list
    std::size_t done = 0;     // answered and written
    std::size_t failed = 0;   // an error answer, a failure after the retries, a bad input
    std::size_t skipped = 0;  // already answered in outDir
    std::size_t notDone = 0;  // never sent, or stopped (cancel, limit, no token): redone next run
    BatchStop stop = BatchStop::Completed;
    // Why, with its detail: ServiceLimit an ErrorAnswer, OutputFolder the folder and the
    // system's reason, Unreachable a NoConnection, NoToken and Cancelled their own reason.
    BatchProblem stopProblem;
    // The searchable PDFs written, and those that could not be (PdfNotMade, UrlNoPage).
    std::size_t pdfsWritten = 0;
    std::vector<BatchProblem> pdfProblems;
};

struct BatchEvent {
    enum class Type : std::uint8_t {
        Started,   // the item is being read and sent (again when attempt > 1)
        Done,      // answered; its files are written
        Failed,    // its final result is a failure; problem says which
        Skipped,   // its answer is already in outDir
        Stopped,   // sent but not finished (cancel, a service limit, no token): not done
        Waiting,   // the item waits `wait` before its next request (reason says why)
        Finished,  // the last event of the run, exactly once: summary holds the counts
    };
    enum class WaitReason : std::uint8_t {
        Pace,     // its turn under the pace
        Backoff,  // after error 18
        Retry,    // after a failed connection or a 5xx status
        Token,    // after error 110/111, for the new token
    };

    Type type = Type::Started;
    std::size_t item = 0;  // index into the run's items; not for Finished
    int attempt = 1;       // Started: 1 for the first request of the item

    // Failed, Stopped: why, for each front end to word its own way. An error answer's
    // problem holds the service's error_code.
    BatchProblem problem;
    // Stopped: why the run stopped it (any but Completed).
    BatchStop stop = BatchStop::Completed;
    // Done, and Failed by an error answer: the answer as the output box shows it.
    std::string answer;
    // Done: the recognised text, as "复制识别文字" gives it (as "复制为段落" with paragraphs)
    std::string text;
    // Done: the item's line of the JSON-lines stream, without its line end (batch/BatchLines.h).
    std::string record;
    // Done, Skipped: a table file was asked for and the answer has no table, so none was
    // written (and one left from an earlier run went).
    bool noTable = false;

    std::chrono::milliseconds wait{0};  // Waiting
    WaitReason reason = WaitReason::Pace;
    double qps = 0;  // Waiting: the pace in force (lowered after error 18)

    BatchSummary summary;  // Finished
};

using BatchListener = std::function<void(const BatchEvent&)>;

// Whether answers can be written in the folder, made when missing: an OutputFolder problem
// with the system's reason when not, so that no request is spent on an answer that cannot
// be kept. A run checks it before its first request; a front end may check it sooner.
BatchProblem CheckOutputFolder(const std::filesystem::path& outDir);

// One run over a list of items. Start() returns at once; the work is done on threads of the
// run's own. The listener is called on those threads, never two calls at once, and gets
// Finished last. Destroying the run cancels it and waits for its threads.
class BatchRun {
public:
    BatchRun(std::vector<BatchItem> items, BatchOptions options, BatchListener listener);
    ~BatchRun();
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;

    const std::vector<BatchItem>& Items() const;

    void Start();
    // From any thread (not from a signal handler): no new item starts, the calls under way
    // are cancelled through their https::Cancellation, nothing half-written stays.
    void Cancel();
    // Blocks until Finished has been delivered; then the summary.
    BatchSummary Wait();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pv
