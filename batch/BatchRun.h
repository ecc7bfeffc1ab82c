#pragma once
// Many pictures at once: the items of a batch (picture files, the files of a folder, the pages
// of a PDF, picture URLs), and the run that sends them to the service N at a time, paced,
// retried by error code, with the answers written beside each other in an output folder.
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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HttpsClient.h"
#include "platform/ServiceCall.h"
#include "platform/Settings.h"
#include "recognition/RequestBody.h"
#include "recognition/RequestType.h"
#include "recognition/RequestVocabulary.h"

namespace pv {

// One picture to recognise.
struct BatchItem {
    enum class Source : std::uint8_t { PictureFile, PdfPage, Url };
    Source source = Source::PictureFile;
    std::string input;           // the file's path (as listed from the input given) or the URL
    int page = 0;                // PdfPage: 1 for the first page; 0 otherwise
    std::filesystem::path file;  // PictureFile, PdfPage: the file to read
    // The item's name under the output folder, without ".json"/".txt": the path relative to
    // the input it came from ("a/b.png"; "name.pdf.p3" for a PDF's third page; for a URL a
    // name made from its last segment and a hash of the whole URL). Never absolute and never
    // with "..": outside input cannot place a file outside the output folder.
    std::filesystem::path relative;
    // Not empty: the item cannot be sent (a password-protected or unreadable PDF, an input
    // that does not exist); the run reports it as failed with this text and goes on.
    std::string error;
};

// The items of the inputs in order: a picture file (.jpg .jpeg .png .bmp) is one item; a
// folder is read recursively, taking JPEG, PNG, BMP and PDF files (by name) in sorted order
// and skipping everything else; a PDF gives one item per page; an http:// or https:// text
// is a picture URL. An input that is none of these gives one item with an error.
std::vector<BatchItem> ListBatchItems(std::span<const std::string> inputs);

// Appends the listed items to items, leaving out one whose source is already there (a file
// given twice, a file inside a folder also given, the same page or URL) and numbering an
// output name that another item already takes ("a (2).png"): two files of one name from
// different folders must neither overwrite each other's answers nor the second be skipped as
// already answered. The numbering depends only on the order, so every shard of a run agrees.
void AppendBatchItems(std::vector<BatchItem>& items, std::vector<BatchItem> listed);

// The shard of an item for `--shard K/N`: a stable hash of its relative path (the same on
// every machine and in every run) modulo n. n must be at least 1.
int ShardOf(const BatchItem& item, int n);

// The checks of the kind's inputs that do not depend on the picture, in the panel's words
// (e.g. "    请选择身份证正反面！" for an identity card without its side); empty when fine.
std::string CheckBatchOptions(const RequestKind& kind, const RunInputs& values);

// [service] qps of config.cfg in the settings folder: the account's requests a second; 0 when
// absent, not a number or negative.
double ReadConfiguredQps(const std::filesystem::path& programDir);

struct BatchOptions {
    const RequestKind* kind = nullptr;  // required
    // The option panel's values. The picture and URL fields are ignored: each item sets them.
    RunInputs values;
    // Where "<relative>.json" and "<relative>.txt" go; empty: nothing is written and nothing
    // is skipped (the answers come in the events alone).
    std::filesystem::path outDir;
    int parallel = 2;    // calls at once, at least 1
    double qps = 0;      // requests a second, evenly spread; 0: no pace
    bool force = false;  // send items whose answer is already in outDir too

    ServiceSettings service;
    CallLimits limits;
    // The token to begin with; empty: renewToken is asked before the first call.
    std::string token;
    // A new token (after error 110 or 111, or when none was given), or empty text when none
    // could be had. Called on the run's threads, one call at a time, with the run's
    // cancellation; may be empty itself (then no token can be renewed).
    std::function<std::string(https::Cancellation& cancel)> renewToken;

    // The length of a second for the pace and every wait of the retries; tests shorten it.
    std::chrono::milliseconds second{1000};
};

// Why a run ended.
enum class BatchStop : std::uint8_t {
    Completed,     // every item was taken
    Cancelled,     // Cancel() was called
    ServiceLimit,  // error 17 or 19: the account may send no more for now
    NoToken,       // no token at the start, or no new one after 110/111
};

struct BatchSummary {
    std::size_t total = 0;    // items in the list
    std::size_t done = 0;     // answered and written
    std::size_t failed = 0;   // an error answer, a failure after the retries, a bad input
    std::size_t skipped = 0;  // already answered in outDir
    std::size_t notDone = 0;  // never sent, or stopped (cancel, limit, no token): redone next run
    BatchStop stop = BatchStop::Completed;
    std::string stopMessage;  // ServiceLimit / NoToken: the service's message or ours
};

struct BatchEvent {
    enum class Type : std::uint8_t {
        Started,   // the item is being read and sent (again when attempt > 1)
        Done,      // answered; its files are written
        Failed,    // its final result is a failure; error (and errorCode) say which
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

    std::string error;   // Failed, Stopped: the text to show
    long errorCode = 0;  // Failed, Stopped: the service's error_code, 0 for other failures
    // Done, and Failed by an error answer: the answer as the output box shows it.
    std::string answer;
    std::string text;  // Done: the recognised text, as "复制识别文字" gives it
    // Done, Failed: the item's line of the JSON-lines stream, without its line end:
    // {"input":"…","page":3,"answer":{…}} or {"input":"…","error":"…"}.
    std::string record;

    std::chrono::milliseconds wait{0};  // Waiting
    WaitReason reason = WaitReason::Pace;
    double qps = 0;  // Waiting: the pace in force (lowered after error 18)

    BatchSummary summary;  // Finished
};

using BatchListener = std::function<void(const BatchEvent&)>;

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
