// The batch engine against local HTTPS servers with canned answers: items from folders and
// PDFs, the pace (request times under a shortened second), every retry rule, resume, cancel.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/BatchItems.h"
#include "batch/BatchLines.h"
#include "batch/BatchOptionCheck.h"
#include "batch/BatchPace.h"
#include "batch/BatchRecord.h"
#include "batch/BatchRun.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "recognition/RequestVocabulary.h"
#include "support/HttpsFixture.h"
#include "support/TempDir.h"
#include "support/TestPictures.h"
#include "support/Timing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pvtest::Answer;
using pvtest::CannedAnswer;
using pvtest::HttpsServer;
using pvtest::ReadFile;
using pvtest::WritePdf;
using pvtest::WritePicture;
using testing::ElementsAre;
using testing::HasSubstr;
using Type = pv::BatchEvent::Type;

const std::string kOk = R"({"log_id":1,"words_result_num":1,"words_result":[{"words":"hello"}]})";

std::string ErrorAnswer(int code, const char* message) {
    return R"({"log_id":2,"error_code":)" + std::to_string(code) + R"(,"error_msg":")" + message +
           "\"}";
}

// One picture item per name, listed from a folder of PNG files.
class BatchTest : public testing::Test {
protected:
    pv::BatchOptions Options() {
        pv::BatchOptions options;
        options.kind = pv::FindKindByNameOrEndpoint("general_basic");
        options.outDir = dir_ / "out";
        options.service = {server_.HostPort(), server_.HostPort(), ca_.string(), ""};
        options.limits = {5000, 5000, 10000};
        options.token = "T1";
        options.second = 100ms;
        return options;
    }

    std::vector<pv::BatchItem> Pictures(int count) {
        for (int i = 0; i < count; ++i) {
            WritePicture(dir_ / "in" / ("p" + std::to_string(i) + ".png"));
        }
        const std::vector<std::string> inputs{(dir_ / "in").string()};
        return pv::ListBatchItems(inputs);
    }

    struct Outcome {
        pv::BatchSummary summary;
        std::vector<pv::BatchEvent> events;
        std::vector<pv::BatchEvent> Of(Type type) const {
            std::vector<pv::BatchEvent> found;
            std::ranges::copy_if(events, std::back_inserter(found),
                                 [type](const pv::BatchEvent& e) { return e.type == type; });
            return found;
        }
    };

    Outcome Run(std::vector<pv::BatchItem> items, pv::BatchOptions options,
                const std::function<void(pv::BatchRun&, const pv::BatchEvent&)>& also = {}) {
        Outcome outcome;
        std::mutex mutex;
        pv::BatchRun* self = nullptr;
        pv::BatchRun run(std::move(items), std::move(options), [&](const pv::BatchEvent& e) {
            {
                const std::scoped_lock lock(mutex);
                outcome.events.push_back(e);
            }
            if (also) {
                also(*self, e);
            }
        });
        self = &run;
        run.Start();
        outcome.summary = run.Wait();
        return outcome;
    }

    std::vector<pvtest::ReceivedRequest> Recognitions() const {
        std::vector<pvtest::ReceivedRequest> found;
        for (const auto& r : server_.Requests()) {
            if (r.path.starts_with("/rest/2.0/ocr/v1/")) {
                found.push_back(r);
            }
        }
        return found;
    }

    pvtest::TempDir dir_;
    fs::path ca_ = pvtest::WriteTestCa(dir_.path());
    HttpsServer server_;
};

TEST_F(BatchTest, FolderPdfAndUrlBecomeItems) {
    WritePicture(dir_ / "in" / "a.png");
    WritePicture(dir_ / "in" / "sub" / "b.JPG", "JPEG");
    dir_.Write("in/notes.txt", "not a picture");
    dir_.Write("in/sub/answer.json", "{}");
    WritePdf(dir_ / "in" / "doc.pdf", 3);
    dir_.Write("in/broken.pdf", "%PDF-1.4 this is no PDF");
    WritePicture(dir_ / "single.bmp", "BMP");

    const std::vector<std::string> inputs{(dir_ / "in").string(), (dir_ / "single.bmp").string(),
                                          "https://example.org/scans/x%20y.png?s=1",
                                          (dir_ / "missing.png").string()};
    const std::vector<pv::BatchItem> items = pv::ListBatchItems(inputs);
    std::vector<std::string> names;
    for (const auto& item : items) {
        names.push_back(item.relative.generic_string() + (item.problem.Has() ? " !" : "") +
                        (item.page > 0 ? " p" + std::to_string(item.page) : ""));
    }
    ASSERT_EQ(names.size(), 9U);
    EXPECT_THAT(std::vector(names.begin(), names.begin() + 6),
                ElementsAre("a.png", "broken.pdf !", "doc.pdf.p1 p1", "doc.pdf.p2 p2",
                            "doc.pdf.p3 p3", "sub/b.JPG"));
    EXPECT_EQ(names[6], "single.bmp");
    EXPECT_THAT(names[7], testing::MatchesRegex("x_20y.png-[0-9a-f]{8}"));
    EXPECT_EQ(names[8], "missing.png !");
    EXPECT_EQ(items[7].source, pv::BatchItem::Source::Url);
    // Typed reasons, for each front end to word; the detail is the system's.
    EXPECT_EQ(items[1].problem.reason, pv::BatchReason::PdfUnreadable);
    EXPECT_EQ(items[8].problem.reason, pv::BatchReason::NoSuchInput);
    EXPECT_EQ(items[8].problem.detail, "No such file or directory");

    // A URL cannot name a place outside the output folder.
    const std::vector<std::string> hostile{"https://h/../../etc/..", "http://h/"};
    for (const auto& item : pv::ListBatchItems(hostile)) {
        EXPECT_EQ(item.relative.filename(), item.relative) << item.relative;
        EXPECT_NE(item.relative.string().front(), '.') << item.relative;
    }
}

TEST_F(BatchTest, EachSourceOnceAndEachAnswerUnderItsOwnName) {
    WritePicture(dir_ / "in" / "a" / "x.png");
    WritePicture(dir_ / "in" / "b" / "x.png");
    WritePicture(dir_ / "in" / "b" / "x (2).png");
    const std::string a = (dir_ / "in" / "a" / "x.png").string();
    const std::string b = (dir_ / "in" / "b" / "x.png").string();
    // The same file twice, once through a path with "..", and the folder that holds it too.
    const std::vector<std::string> inputs{
        a, b, a, (dir_ / "in" / "a" / ".." / "b" / "x.png").string(), (dir_ / "in" / "b").string()};
    std::vector<pv::BatchItem> items;
    pv::AppendBatchItems(items, pv::ListBatchItems(inputs));
    std::vector<std::string> names;
    for (const auto& item : items) {
        names.push_back(item.relative.generic_string());
    }
    EXPECT_THAT(names, ElementsAre("x.png", "x (2).png", "x (2) (2).png"));

    // Every answer is written, none skipped as already answered.
    const Outcome out = Run(items, Options());
    EXPECT_EQ(out.summary.done, 3U);
    EXPECT_EQ(Recognitions().size(), 3U);
    for (const std::string& name : names) {
        EXPECT_TRUE(fs::exists(dir_ / "out" / (name + ".json"))) << name;
    }
}

TEST_F(BatchTest, PdfPagesAreSentAndWrittenOnePerPage) {
    WritePdf(dir_ / "doc.pdf", 3);
    server_.SetAnswer(Answer(200, kOk));
    const std::vector<std::string> inputs{(dir_ / "doc.pdf").string()};
    const Outcome out = Run(pv::ListBatchItems(inputs), Options());

    EXPECT_EQ(out.summary.done, 3U);
    const auto requests = Recognitions();
    ASSERT_EQ(requests.size(), 3U);
    for (const auto& r : requests) {
        // A rendered page goes as JPEG ("/9j/" in Base64, percent-encoded).
        EXPECT_THAT(r.body, testing::StartsWith("image=%2F9j%2F"));
    }
    for (int page = 1; page <= 3; ++page) {
        const fs::path base = dir_ / "out" / ("doc.pdf.p" + std::to_string(page));
        EXPECT_EQ(ReadFile(fs::path(base.string() + ".txt")), "hello");
        // The display form of the output box, with the line ends its saved file has.
        std::string shown = json::FormatText(kOk);
        std::erase(shown, '\r');
        EXPECT_EQ(ReadFile(fs::path(base.string() + ".json")), shown);
    }
    std::vector<std::string> records;
    for (const auto& e : out.Of(Type::Done)) {
        records.push_back(e.record);
    }
    std::ranges::sort(records);
    EXPECT_EQ(records[1], R"({"input":")" + (dir_ / "doc.pdf").string() +
                              R"(","page":2,"answer":{"log_id":1,"words_result_num":1,)"
                              R"("words_result":[{"words":"hello"}]}})");
}

TEST_F(BatchTest, ThePaceSpreadsRequestsEvenly) {
    server_.SetAnswer(Answer(200, kOk));
    pv::BatchOptions options = Options();
    options.second = 600ms;
    options.qps = 6;  // one request every 100 ms (and 3 %)
    options.parallel = 2;
    const Outcome out = Run(Pictures(10), options);
    EXPECT_EQ(out.summary.done, 10U);
    EXPECT_FALSE(out.Of(Type::Waiting).empty());

    auto requests = Recognitions();
    ASSERT_EQ(requests.size(), 10U);
    std::ranges::sort(requests, {}, &pvtest::ReceivedRequest::at);
    // Each worker's first request waits for a TLS handshake, whose length depends on the
    // machine's load; after it, the connection stays open and requests arrive on the pace.
    // The server's own threads add jitter on a busy machine, so this checks for bursts (two
    // gaps far below two intervals) and the whole span; PacerTest checks the exact slots.
    for (std::size_t i = 4; i < requests.size(); ++i) {
        EXPECT_GE(requests[i].at - requests[i - 2].at, 70ms) << "request " << i;
    }
    EXPECT_GE(requests.back().at - requests[2].at, 7 * 103ms - 100ms);
}

// Each case: the answers given in turn to the item's requests, then what the run makes of
// them. The second is 100 ms: back-off waits of 50, 100, 200, 400, 800 ms.
TEST_F(BatchTest, RetryRules) {
    struct Case {
        const char* name;
        std::vector<CannedAnswer> answers;  // the last one repeats
        std::size_t requests;
        Type result;
        long code;
        std::chrono::milliseconds minSpan;
        bool tokenRenewed;
    };
    const CannedAnswer ok = Answer(200, kOk);
    const CannedAnswer limit = Answer(200, ErrorAnswer(18, "Open api qps request limit reached"));
    const CannedAnswer expired = Answer(200, ErrorAnswer(111, "Access token expired"));
    const CannedAnswer unavailable = Answer(503, "{}");
    const std::vector<Case> cases = {
        {"qps limit, then answered", {limit, limit, ok}, 3, Type::Done, 0, 150ms, false},
        {"qps limit six times", {limit}, 6, Type::Failed, 18, 1550ms, false},
        {"token expired, renewed once", {expired, ok}, 2, Type::Done, 0, 0ms, true},
        {"token refused twice", {expired}, 2, Type::Failed, 111, 0ms, true},
        {"5xx, then answered", {unavailable, ok}, 2, Type::Done, 0, 100ms, false},
        {"5xx three times", {unavailable}, 3, Type::Failed, 0, 200ms, false},
        {"other error answer",
         {Answer(200, ErrorAnswer(216201, "image format error"))},
         1,
         Type::Failed,
         216201,
         0ms,
         false},
        {"4xx status", {Answer(404, "{}")}, 1, Type::Failed, 0, 0ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pvtest::TempDir dir;
        HttpsServer server;
        std::atomic<std::size_t> served{0};
        server.SetResponder([&](const pvtest::ReceivedRequest&) {
            const std::size_t i = served++;
            return c.answers[std::min(i, c.answers.size() - 1)];
        });
        WritePicture(dir / "a.png");
        const std::vector<std::string> inputs{(dir / "a.png").string()};
        pv::BatchOptions options = Options();
        options.service = {server.HostPort(), server.HostPort(), ca_.string(), ""};
        options.outDir = dir / "out";
        int renewals = 0;
        options.renewToken = [&](https::Cancellation&) {
            ++renewals;
            return std::string("T2");
        };
        const Outcome out = Run(pv::ListBatchItems(inputs), options);

        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_GE(requests.back().at - requests.front().at, c.minSpan);
        const auto results = out.Of(c.result);
        ASSERT_EQ(results.size(), 1U);
        EXPECT_EQ(results[0].problem.code, c.code);
        EXPECT_EQ(renewals, c.tokenRenewed ? 1 : 0);
        if (c.tokenRenewed) {
            EXPECT_THAT(requests[0].target, HasSubstr("access_token=T1"));
            EXPECT_THAT(requests[1].target, HasSubstr("access_token=T2"));
        }
        // An error answer is the item's result and stays for the next run to redo.
        const bool errorAnswer = c.code != 0;
        EXPECT_EQ(fs::exists(dir / "out" / "a.png.json"), c.result == Type::Done || errorAnswer);
        EXPECT_EQ(fs::exists(dir / "out" / "a.png.txt"), c.result == Type::Done);
        EXPECT_EQ(out.summary.stop, pv::BatchStop::Completed);
    }
}

TEST_F(BatchTest, QpsLimitLowersThePace) {
    std::atomic<int> served{0};
    server_.SetResponder([&](const pvtest::ReceivedRequest&) {
        return served++ == 0 ? Answer(200, ErrorAnswer(18, "Open api qps request limit reached"))
                             : Answer(200, kOk);
    });
    pv::BatchOptions options = Options();
    options.qps = 8;
    options.parallel = 1;
    const Outcome out = Run(Pictures(2), options);
    EXPECT_EQ(out.summary.done, 2U);
    std::vector<double> paces;
    for (const auto& e : out.Of(Type::Waiting)) {
        if (e.reason == pv::BatchEvent::WaitReason::Backoff) {
            paces.push_back(e.qps);
        }
    }
    EXPECT_THAT(paces, ElementsAre(6.0));
}

// The shards of a run share the account's pace: shard 1 of 4 keeps to a quarter of it.
TEST_F(BatchTest, AShardKeepsToItsShareOfThePace) {
    server_.SetAnswer(Answer(200, kOk));
    pv::BatchOptions options = Options();
    options.qps = 8;
    options.shard = std::pair(1, 4);
    const Outcome out = Run(Pictures(3), options);
    EXPECT_EQ(out.summary.done, 3U);
    const std::vector<pv::BatchEvent> waits = out.Of(Type::Waiting);
    ASSERT_FALSE(waits.empty());
    for (const pv::BatchEvent& e : waits) {
        EXPECT_EQ(e.qps, 2.0);
    }
}

// A shard's request wakes a handshake allowance (100 ms here) ahead of its slot on the
// account's grid, connects, and is held until the slot: none reaches the service in the
// allowance before one of its slots, as one sent when it woke would (the account's slot i lies
// at the epoch + i * 128.75 ms; shard 1 of 4 owns i mod 4 == 1). The 5 ms are for reading the
// two clocks here and in the pacer; arrival follows the release, whatever the machine's speed.
TEST_F(BatchTest, AShardsRequestsAreHeldUntilTheirSlots) {
    server_.SetAnswer(Answer(200, kOk));
    pv::BatchOptions options = Options();
    options.second = 1000ms;
    options.qps = 8;
    options.shard = std::pair(1, 4);
    const auto steady0 = std::chrono::steady_clock::now();
    const auto wall0 = std::chrono::system_clock::now();
    const Outcome out = Run(Pictures(3), options);
    EXPECT_EQ(out.summary.done, 3U);
    const auto requests = Recognitions();
    ASSERT_EQ(requests.size(), 3U);
    const std::int64_t slot = 128'750'000;  // ns
    for (const pvtest::ReceivedRequest& r : requests) {
        const std::int64_t wall =
            std::chrono::duration_cast<std::chrono::nanoseconds>(wall0.time_since_epoch()).count() +
            std::chrono::duration_cast<std::chrono::nanoseconds>(r.at - steady0).count();
        const std::int64_t sinceSlot = (((wall - slot) % (4 * slot)) + 4 * slot) % (4 * slot);
        EXPECT_LT(sinceSlot, 4 * slot - 95'000'000)
            << "arrived " << (4 * slot - sinceSlot) / 1000 << " us before its slot";
    }
}

TEST_F(BatchTest, ServiceLimitStopsTakingItemsAndLosesNone) {
    std::atomic<int> served{0};
    server_.SetResponder([&](const pvtest::ReceivedRequest&) {
        return served++ == 0 ? Answer(200, kOk)
                             : Answer(200, ErrorAnswer(17, "Open api daily request limit reached"));
    });
    pv::BatchOptions options = Options();
    options.parallel = 1;
    const Outcome out = Run(Pictures(4), options);

    EXPECT_EQ(out.summary.stop, pv::BatchStop::ServiceLimit);
    EXPECT_EQ(out.summary.stopProblem,
              pv::BatchProblem(pv::BatchReason::ErrorAnswer, "Open api daily request limit reached",
                               "", 17));
    EXPECT_EQ(out.summary.done, 1U);
    EXPECT_EQ(out.summary.notDone, 3U);
    EXPECT_EQ(Recognitions().size(), 2U);
    ASSERT_EQ(out.Of(Type::Stopped).size(), 1U);
    EXPECT_EQ(out.Of(Type::Stopped)[0].stop, pv::BatchStop::ServiceLimit);
    EXPECT_EQ(out.events.back().type, Type::Finished);
    // Only the answered item has files: the next run sends the other three.
    EXPECT_TRUE(fs::exists(dir_ / "out" / "p0.png.json"));
    EXPECT_FALSE(fs::exists(dir_ / "out" / "p1.png.json"));
}

TEST_F(BatchTest, NothingWaitingOnThePaceIsSentAfterAServiceLimit) {
    server_.SetAnswer(Answer(200, ErrorAnswer(19, "Open api total request limit reached")));
    pv::BatchOptions options = Options();
    // The second item waits half a second for its turn, longer than the first answer takes
    // (stretched for slow builds, whose handshakes take longer).
    options.second = pvtest::Scaled(1000ms);
    options.qps = 2;
    const Outcome out = Run(Pictures(3), options);
    EXPECT_EQ(Recognitions().size(), 1U);
    EXPECT_EQ(out.Of(Type::Stopped).size(), 2U);
    // The one answered and the one that found the run no longer taking items.
    const pv::BatchProblem limit(pv::BatchReason::ErrorAnswer,
                                 "Open api total request limit reached", "", 19);
    for (const auto& e : out.Of(Type::Stopped)) {
        EXPECT_EQ(e.stop, pv::BatchStop::ServiceLimit);
        EXPECT_EQ(e.problem, limit);
    }
    EXPECT_EQ(out.summary.notDone, 3U);
    EXPECT_EQ(out.summary.stopProblem, limit);
}

TEST_F(BatchTest, ResumeSkipsAnsweredItemsUnlessForced) {
    server_.SetAnswer(Answer(200, kOk));
    auto items = Pictures(3);
    EXPECT_EQ(Run(items, Options()).summary.done, 3U);
    ASSERT_EQ(Recognitions().size(), 3U);

    // Again: nothing is sent. An error answer kept from before is sent again.
    dir_.Write("out/p1.png.json", ErrorAnswer(216201, "image format error"));
    const Outcome again = Run(items, Options());
    EXPECT_EQ(again.summary.skipped, 2U);
    EXPECT_EQ(again.summary.done, 1U);
    EXPECT_EQ(Recognitions().size(), 4U);

    pv::BatchOptions forced = Options();
    forced.force = true;
    EXPECT_EQ(Run(items, forced).summary.done, 3U);
    EXPECT_EQ(Recognitions().size(), 7U);

    // Forced again, and refused: the items fail, and their good answers stay whole.
    const fs::path out = dir_ / "out";
    const std::string answer = ReadFile(out / "p0.png.json");
    server_.SetAnswer(Answer(200, ErrorAnswer(282000, "internal error")));
    const Outcome refused = Run(items, forced);
    EXPECT_EQ(refused.summary.failed, 3U);
    EXPECT_EQ(ReadFile(out / "p0.png.json"), answer);
    EXPECT_EQ(ReadFile(out / "p0.png.txt"), "hello");
    EXPECT_EQ(Run(items, Options()).summary.skipped, 3U);
}

// An answer counts as the item's only when the record beside it names the same input, as
// it is now: the numbering of clashing names shifts when an input is added before another,
// and a file changes.
TEST_F(BatchTest, ResumeSkipsOnlyAnswersToTheSameInput) {
    // The service tells the pictures apart: the JPEG is scans-a's, the PNG scans-b's.
    server_.SetResponder([](const pvtest::ReceivedRequest& r) {
        const std::string words = r.body.starts_with("image=%2F9j%2F") ? "a" : "b";
        return Answer(200, R"({"log_id":1,"words_result_num":1,"words_result":[{"words":")" +
                               words + R"("}]})");
    });
    const fs::path a = WritePicture(dir_ / "scans-a" / "x.png", "JPEG");
    WritePicture(dir_ / "scans-b" / "x.png");
    const auto itemsOf = [&](const std::vector<std::string>& folders) {
        std::vector<pv::BatchItem> items;
        for (const std::string& folder : folders) {
            const std::vector<std::string> input{(dir_ / folder).string()};
            pv::AppendBatchItems(items, pv::ListBatchItems(input));
        }
        return items;
    };
    const fs::path out = dir_ / "out";
    ASSERT_EQ(Run(itemsOf({"scans-b"}), Options()).summary.done, 1U);

    // scans-a now comes first and takes the name x.png: its own picture is read.
    const std::vector<pv::BatchItem> items = itemsOf({"scans-a", "scans-b"});
    const Outcome shifted = Run(items, Options());
    EXPECT_EQ(shifted.summary.skipped, 0U);
    EXPECT_EQ(shifted.summary.done, 2U);
    EXPECT_EQ(ReadFile(out / "x.png.txt"), "a");
    EXPECT_EQ(ReadFile(out / "x (2).png.txt"), "b");
    EXPECT_EQ(Run(items, Options()).summary.skipped, 2U);

    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"the picture changed",
         [&] { fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(1)); }},
        {"no record: an older version's answer", [&] { fs::remove(out / ".x.png.source"); }},
        {"the record of another input",
         [&] {
             fs::copy_file(out / ".x (2).png.source", out / ".x.png.source",
                           fs::copy_options::overwrite_existing);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const std::size_t sent = Recognitions().size();
        const Outcome again = Run(items, Options());
        EXPECT_EQ(again.summary.done, 1U);
        EXPECT_EQ(again.summary.skipped, 1U);
        EXPECT_EQ(Recognitions().size(), sent + 1);
        EXPECT_EQ(ReadFile(out / "x.png.txt"), "a");
    }
}

TEST_F(BatchTest, CancelStopsEverythingAndLeavesNothingHalfWritten) {
    CannedAnswer silent = Answer(200, kOk);
    silent.delivery = CannedAnswer::Delivery::Silent;
    server_.SetAnswer(silent);
    pv::BatchOptions options = Options();
    options.parallel = 2;
    std::atomic<int> started{0};
    const auto begin = std::chrono::steady_clock::now();
    const Outcome out = Run(Pictures(5), options, [&](pv::BatchRun& run, const pv::BatchEvent& e) {
        if (e.type == Type::Started && ++started == 2) {
            std::thread([&run] {
                std::this_thread::sleep_for(300ms);
                run.Cancel();
            }).detach();
        }
    });
    EXPECT_LT(std::chrono::steady_clock::now() - begin, pvtest::Scaled(5s));
    EXPECT_EQ(out.summary.stop, pv::BatchStop::Cancelled);
    EXPECT_EQ(out.summary.done, 0U);
    EXPECT_EQ(out.summary.notDone, 5U);
    EXPECT_EQ(out.Of(Type::Stopped).size(), 2U);
    for (const auto& e : out.Of(Type::Stopped)) {
        EXPECT_EQ(e.stop, pv::BatchStop::Cancelled);
    }
    EXPECT_EQ(out.events.back().type, Type::Finished);
    // Nothing but the lock file that the run held.
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out", ec)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(left, testing::IsSubsetOf({".pellavine.lock"}));
}

TEST_F(BatchTest, ItemsThatCannotBeSentAreFailuresNotStops) {
    server_.SetAnswer(Answer(200, kOk));
    WritePicture(dir_ / "good.png");
    WritePicture(dir_ / "jpeg.png", "JPEG");  // misnamed, but a picture: sent
    dir_.Write("bad.pdf", "not a PDF at all");
    dir_.Write("bad.png", "not a PNG at all");
    dir_.Write("key.bmp", "-----BEGIN PRIVATE KEY-----");
    WritePdf(dir_ / "pdf.png", 1);
    const std::vector<std::string> inputs{(dir_ / "bad.pdf").string(), (dir_ / "bad.png").string(),
                                          (dir_ / "key.bmp").string(), (dir_ / "pdf.png").string(),
                                          "https://example.org/a.png", (dir_ / "good.png").string(),
                                          (dir_ / "jpeg.png").string()};
    pv::BatchOptions options = Options();
    options.kind = pv::FindKindByNameOrEndpoint("accurate_basic");  // takes no URL
    const Outcome out = Run(pv::ListBatchItems(inputs), options);
    // Only what its first bytes call a picture goes, whatever its name says.
    EXPECT_EQ(out.summary.done, 2U);
    EXPECT_EQ(Recognitions().size(), 2U);
    std::vector<pv::BatchReason> reasons;
    for (const auto& e : out.Of(Type::Failed)) {
        reasons.push_back(e.problem.reason);
    }
    using R = pv::BatchReason;
    EXPECT_THAT(reasons, testing::UnorderedElementsAre(R::PdfUnreadable, R::NotAPicture,
                                                       R::NotAPicture, R::NotAPicture, R::NoUrl));
}

// A link in a folder given is someone else's as much as the folder: one to a file outside
// it is not read unless the links are followed, and no file is read as a picture unless its
// bytes are one, also when it was swapped for a link after it was listed.
TEST_F(BatchTest, LinksOutsideTheFolderAreNotSent) {
    server_.SetAnswer(Answer(200, kOk));
    const fs::path outsidePicture = WritePicture(dir_ / "elsewhere" / "photo.png");
    const fs::path secret = dir_.Write("elsewhere/shadow", "root:$6$salt$hash:19000:0:99999:7:::");
    WritePicture(dir_ / "in" / "sub" / "real.png");
    fs::create_symlink(outsidePicture, dir_ / "in" / "photo.png");
    fs::create_symlink(secret, dir_ / "in" / "shadow.png");
    fs::create_symlink("sub/real.png", dir_ / "in" / "inside.png");
    fs::create_symlink("../sub/real.png", dir_ / "in" / "sub" / "around.png");
    const std::vector<std::string> inputs{(dir_ / "in").string()};

    const struct {
        pv::OutsideLinks links;
        std::vector<std::string> expected;
    } cases[] = {
        {pv::OutsideLinks::Refuse,
         {"inside.png", "photo.png LinkOutside", "shadow.png LinkOutside", "sub/around.png",
          "sub/real.png"}},
        {pv::OutsideLinks::Follow,
         {"inside.png", "photo.png", "shadow.png NotAPicture", "sub/around.png", "sub/real.png"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> listed;
        for (const pv::BatchItem& item : pv::ListBatchItems(inputs, c.links)) {
            using R = pv::BatchReason;
            const R why = item.problem.reason;
            listed.push_back(item.relative.generic_string() +
                             (why == R::LinkOutside   ? " LinkOutside"
                              : why == R::NotAPicture ? " NotAPicture"
                              : why != R::None        ? " ?"
                                                      : ""));
        }
        EXPECT_EQ(listed, c.expected);
    }

    // Listed as a picture, then swapped for a link to the secret: failed, and nothing sent.
    std::vector<pv::BatchItem> items = pv::ListBatchItems(inputs);
    std::erase_if(items, [](const pv::BatchItem& item) { return item.relative != "sub/real.png"; });
    ASSERT_EQ(items.size(), 1U);
    fs::remove(dir_ / "in" / "sub" / "real.png");
    fs::create_symlink(secret, dir_ / "in" / "sub" / "real.png");
    const Outcome out = Run(items, Options());
    ASSERT_EQ(out.Of(Type::Failed).size(), 1U);
    EXPECT_EQ(out.Of(Type::Failed)[0].problem.reason, pv::BatchReason::NotAPicture);
    EXPECT_TRUE(Recognitions().empty());
}

// An output folder that cannot be written costs no token and no request; one that stops
// being writable during the run stops it at the first answer that cannot be kept.
TEST_F(BatchTest, AnUnwritableOutputFolderStopsTheRunBeforeItsRequests) {
    server_.SetAnswer(Answer(200, kOk));
    dir_.Write("file", "a file, not a folder");
    pv::BatchOptions options = Options();
    options.outDir = dir_ / "file" / "out";
    options.token.clear();
    int renewals = 0;
    options.renewToken = [&](https::Cancellation&) {
        ++renewals;
        return std::string("T1");
    };
    Outcome out = Run(Pictures(3), options);
    EXPECT_EQ(out.summary.stop, pv::BatchStop::OutputFolder);
    EXPECT_EQ(out.summary.stopProblem.reason, pv::BatchReason::OutputFolder);
    EXPECT_EQ(out.summary.stopProblem.detail, "Not a directory");
    EXPECT_EQ(out.summary.stopProblem.path, (dir_ / "file" / "out").string());
    EXPECT_EQ(out.summary.notDone, 3U);
    EXPECT_EQ(renewals, 0);
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(pv::CheckOutputFolder(dir_ / "fine").reason, pv::BatchReason::None);

    // The folder becomes a file after the first answer: the second item's answer cannot be
    // kept, and nothing more is sent.
    options = Options();
    options.parallel = 1;
    out = Run(Pictures(4), options, [&](pv::BatchRun&, const pv::BatchEvent& e) {
        if (e.type == Type::Done) {
            fs::remove_all(dir_ / "out");
            dir_.Write("out", "no longer a folder");
        }
    });
    EXPECT_EQ(out.summary.stop, pv::BatchStop::OutputFolder);
    EXPECT_EQ(out.summary.done, 1U);
    EXPECT_EQ(out.summary.failed, 0U);
    EXPECT_EQ(out.summary.notDone, 3U);
    EXPECT_FALSE(out.summary.stopProblem.detail.empty());
    EXPECT_EQ(Recognitions().size(), 2U);
}

// Several items in a row without any connection stop the run with one reason, none of them
// a failure of its own; fewer, followed by a reply, are each a failure.
TEST_F(BatchTest, AServiceThatCannotBeReachedStopsTheRun) {
    pv::BatchOptions options = Options();
    const std::string closed = "127.0.0.1:" + std::to_string(pvtest::ClosedPort());
    options.service = {closed, closed, ca_.string(), ""};
    Outcome out = Run(Pictures(8), options);
    EXPECT_EQ(out.summary.stop, pv::BatchStop::Unreachable);
    EXPECT_EQ(out.summary.stopProblem.reason, pv::BatchReason::NoConnection);
    EXPECT_FALSE(out.summary.stopProblem.detail.empty());
    EXPECT_TRUE(out.Of(Type::Failed).empty());
    EXPECT_EQ(out.summary.notDone, 8U);
    EXPECT_LE(out.Of(Type::Stopped).size(), pv::kUnreachableItems + 1);

    // The first item's connections are cut, the next ones answered.
    std::atomic<int> served{0};
    server_.SetResponder([&](const pvtest::ReceivedRequest&) {
        CannedAnswer answer = Answer(200, kOk);
        if (served++ < 3) {
            answer.delivery = CannedAnswer::Delivery::CutShort;
        }
        return answer;
    });
    options = Options();
    options.parallel = 1;
    std::vector<pv::BatchItem> three = Pictures(8);
    three.resize(3);
    out = Run(three, options);
    EXPECT_EQ(out.summary.stop, pv::BatchStop::Completed);
    EXPECT_EQ(out.summary.done, 2U);
    ASSERT_EQ(out.Of(Type::Failed).size(), 1U);
    EXPECT_EQ(out.Of(Type::Failed)[0].problem.reason, pv::BatchReason::NoConnection);
}

// A refused token and no new one: the renewal is asked once, however many calls were refused.
TEST_F(BatchTest, ATokenRenewalThatFailsIsNotAskedAgain) {
    server_.SetAnswer(Answer(200, ErrorAnswer(110, "Access token invalid")));
    pv::BatchOptions options = Options();
    options.parallel = 4;
    std::atomic<int> renewals{0};
    options.renewToken = [&](https::Cancellation&) {
        ++renewals;
        return std::string();
    };
    const Outcome out = Run(Pictures(4), options);
    EXPECT_EQ(out.summary.stop, pv::BatchStop::NoToken);
    EXPECT_EQ(renewals.load(), 1);
}

// Lines of the JSON-lines stream are UTF-8 whatever the file's name, its bytes recoverable.
TEST(BatchLinesTest, NamesThatAreNotUtf8) {
    pv::BatchItem item;
    item.input = "dir/caf\xE9 \"x\".png";
    EXPECT_EQ(pv::FailureLine(item, "bad"),
              "{\"input_bytes\":\"dir/caf%E9 %22x%22.png\","
              "\"input\":\"dir/caf\xEF\xBF\xBD \\\"x\\\".png\",\"error\":\"bad\"}");
    item.input = "dir/café.png";
    EXPECT_EQ(pv::FailureLine(item, "bad"), R"({"input":"dir/café.png","error":"bad"})");
    EXPECT_EQ(pv::ValidUtf8("a\xC3\xA9\xC3\xF0\x9F\x98\x80\xFF"),
              "a\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(PacerTest, SlotsAreEvenlySpreadAndLoweredOncePerPace) {
    using Clock = pv::Pacer::Clock;
    const Clock::time_point t0 = Clock::now();
    pv::Pacer pacer(10, 1000ms);
    EXPECT_FALSE(pacer.OnGrid());
    const Clock::duration interval = pacer.Interval();
    EXPECT_EQ(interval, 103ms);
    // Five requests ready at once go one interval apart.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pacer.Take(t0).at - t0, i * interval);
    }
    // A request on a new connection: the next slot leaves room for its handshake.
    const Clock::time_point fresh = pacer.Take(t0, true).at;
    EXPECT_EQ(pacer.Take(t0).at, fresh + interval + 100ms);
    // After an idle spell: now, then again spaced, never a burst.
    const Clock::time_point later = t0 + 10s;
    EXPECT_EQ(pacer.Take(later).at, later);
    const pv::Pacer::Slot slot = pacer.Take(later);
    EXPECT_EQ(slot.at, later + interval);
    // A request that really goes late (its thread woke late) pushes the next one back: never
    // closer than an interval, counted from when they went.
    const pv::Pacer::Slot a = pacer.Take(later + 1s);
    const pv::Pacer::Slot b = pacer.Take(later + 1s);
    EXPECT_EQ(b.at, a.at + interval);
    EXPECT_EQ(pacer.Go(a, a.at + 60ms), std::nullopt);
    const std::optional<pv::Pacer::Slot> pushed = pacer.Go(b, b.at);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->at, a.at + 60ms + interval);
    EXPECT_EQ(pacer.Go(*pushed, pushed->at + 5ms), std::nullopt);  // asked again, it goes
    EXPECT_EQ(pacer.Take(later + 1s).at, a.at + 60ms + 2 * interval);
    // Several error 18 answers to requests of one pace lower it once, by a quarter.
    EXPECT_EQ(pacer.Lower(slot.generation, later), 7.5);
    EXPECT_EQ(pacer.Lower(slot.generation, later), 7.5);
    const pv::Pacer::Slot slower = pacer.Take(later);
    EXPECT_EQ(slower.qps, 7.5);
    EXPECT_EQ(pacer.Lower(slower.generation, later), 7.5 * 0.75);

    // A pace slower than one request a day is taken as one a day: its interval would
    // overflow, and the pace would be gone. Lowered, it stays there.
    pv::Pacer slow(1e-10, 1000ms);
    EXPECT_LT(std::chrono::abs(slow.Interval() - std::chrono::seconds(86400) * 103 / 100), 1ms);
    EXPECT_EQ(slow.Take(t0).at, t0);
    const pv::Pacer::Slot tomorrow = slow.Take(t0);
    EXPECT_EQ(tomorrow.at, t0 + slow.Interval());
    EXPECT_EQ(slow.Lower(tomorrow.generation, t0), pv::kSlowestQps);

    // Without a pace, error 18 begins one at three quarters of the last second's rate.
    pv::Pacer free(0, 1000ms);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(free.Take(t0 + i * 10ms).at, t0 + i * 10ms);
    }
    const pv::Pacer::Slot eighth = free.Take(t0 + 90ms);
    EXPECT_EQ(free.Lower(eighth.generation, t0 + 100ms), 0.75 * 9);
}

TEST(PacerTest, ShardsShareTheAccountsPace) {
    const struct {
        double account;
        int shards;
        double share;
    } cases[] = {
        {10, 4, 2.5},  // fractions are kept
        {8, 4, 2},
        {5, 1, 5},                              // a whole run
        {5, 0, 5},                              // no shards is one
        {0, 4, 0},                              // no pace stays none
        {pv::kSlowestQps, 3, pv::kSlowestQps},  // never slower than one a day
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pv::ShareOfPace(c.account, c.shards), c.share) << c.account << " / " << c.shards;
    }
}

// The most requests at these times in any one second.
std::size_t MostInASecond(std::vector<pv::Pacer::Clock::time_point> times) {
    std::ranges::sort(times);
    std::size_t most = 0;
    for (auto from = times.begin(); from != times.end(); ++from) {
        const auto end = std::lower_bound(from, times.end(), *from + 1s);
        most = std::max(most, static_cast<std::size_t>(end - from));
    }
    return most;
}

// Shards started apart, one with its clock a few ms ahead, each with more requests ready than
// its share lets go: together they keep to the account's rate, one interval apart as one
// process would, even when each goes as late after its slot as it may. Shards that each kept
// to their share on their own clocks came as close together as they happened to start, and
// at 2.5 a second put 3 requests of each into some second (12 where 10 are allowed).
TEST(PacerTest, ShardsInterleaveOnTheAccountsGrid) {
    using Clock = pv::Pacer::Clock;
    const Clock::time_point t0 = Clock::now();
    // A wall time that is no whole number of intervals since the epoch.
    const std::chrono::system_clock::time_point w0{std::chrono::milliseconds(1'797'000'123'457)};
    const struct {
        double account;
        int shards;
    } cases[] = {{10, 4}, {8, 4}, {6, 3}, {1, 3}, {7, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.account << " over " << c.shards);
        const auto interval = std::chrono::duration<double>(1.03 / c.account);
        const Clock::duration skew = 3ms;
        Clock::duration lateness{};
        std::vector<Clock::time_point> sent;
        for (int k = 0; k < c.shards; ++k) {
            // Started 0.37 s apart, shard 1's clock ahead.
            const auto start = t0 + k * 370ms;
            pv::Pacer pacer(c.account, 1000ms, {k, c.shards}, start,
                            w0 + k * 370ms + (k == 1 ? skew : 0ms));
            lateness = pacer.Lateness();
            for (int i = 0; i < 12; ++i) {
                const pv::Pacer::Slot slot = pacer.Take(start);
                EXPECT_DOUBLE_EQ(slot.qps, c.account / c.shards);
                EXPECT_EQ(pacer.Go(slot, slot.at + lateness), std::nullopt);
                sent.push_back(slot.at + (i % 2 == 0 ? lateness : 0ms));
            }
        }
        std::ranges::sort(sent);
        for (std::size_t i = 1; i < sent.size(); ++i) {
            EXPECT_GE(sent[i] - sent[i - 1], interval - skew - lateness - 1us) << i;
        }
        EXPECT_LE(MostInASecond(sent), static_cast<std::size_t>(c.account));
    }
}

// A shard's own slots: one that woke late gives its slot up for the next free one instead of
// bunching with the next; a new connection leaves a slot free for its handshake; error 18
// keeps three of each four slots, all still on the grid.
TEST(PacerTest, AShardStaysOnItsOwnSlots) {
    using Clock = pv::Pacer::Clock;
    const Clock::time_point t0 = Clock::now();
    const std::chrono::system_clock::time_point w0{std::chrono::milliseconds(1'797'000'000'050)};
    pv::Pacer pacer(8, 1000ms, {1, 4}, t0, w0);
    const Clock::duration stride = 515ms;  // 2 a second, the account's slots 128.75 ms apart
    const pv::Pacer::Slot first = pacer.Take(t0);
    // The account's slot i is at the epoch + i * 128.75 ms; shard 1 of 4 has i mod 4 == 1.
    const std::int64_t wall = (w0.time_since_epoch() + (first.at - t0)) / 1ns;
    EXPECT_EQ(wall % 128'750'000, 0);
    EXPECT_EQ(wall / 128'750'000 % 4, 1);
    EXPECT_GE(first.at, t0);
    EXPECT_LT(first.at, t0 + stride);
    const auto onGrid = [&](Clock::time_point at) { return (at - first.at) % stride == 0ns; };

    const pv::Pacer::Slot second = pacer.Take(t0);
    EXPECT_EQ(second.at, first.at + stride);
    // Woke late: the slot after it is taken, so it gets the one after that.
    const std::optional<pv::Pacer::Slot> late = pacer.Go(first, first.at + pacer.Lateness() + 1ms);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->at, first.at + 2 * stride);
    EXPECT_EQ(pacer.Go(second, second.at + 2ms), std::nullopt);
    // Woke a second late: the next free slot from then, never one already past.
    const pv::Pacer::Slot third = pacer.Take(t0);
    EXPECT_EQ(third.at, first.at + 3 * stride);
    const std::optional<pv::Pacer::Slot> retaken = pacer.Go(third, third.at + 1s);
    ASSERT_TRUE(retaken);
    EXPECT_GE(retaken->at, third.at + 1s);
    EXPECT_LT(retaken->at, third.at + 1s + stride);
    EXPECT_TRUE(onGrid(retaken->at));
    // A new connection leaves no slot free: it is made ahead of the slot. One whose handshake
    // ran past the lateness gives its slot up for the next free one, and the slot after it
    // stays the next request's.
    EXPECT_TRUE(pacer.OnGrid());
    const pv::Pacer::Slot fresh = pacer.Take(t0, true);
    EXPECT_EQ(fresh.at, retaken->at + stride);
    const pv::Pacer::Slot after = pacer.Take(t0);
    EXPECT_EQ(after.at, fresh.at + stride);
    EXPECT_EQ(pacer.Go(fresh, fresh.at + pacer.Lateness()), std::nullopt);
    const std::optional<pv::Pacer::Slot> slowHandshake =
        pacer.Go(fresh, fresh.at + pacer.HandshakeAllowance());
    ASSERT_TRUE(slowHandshake);
    EXPECT_EQ(slowHandshake->at, fresh.at + 2 * stride);
    // Error 18: a quarter slower, on the grid.
    EXPECT_EQ(pacer.Lower(fresh.generation, fresh.at), 1.5);
    std::vector<Clock::time_point> slower;
    for (int i = 0; i < 12; ++i) {
        const pv::Pacer::Slot slot = pacer.Take(t0);
        EXPECT_EQ(slot.qps, 1.5);
        EXPECT_TRUE(onGrid(slot.at));
        EXPECT_TRUE(slower.empty() || slot.at > slower.back());
        slower.push_back(slot.at);
    }
    // 11 steps at three of each four slots: 14 or 15 slots.
    EXPECT_GE(slower.back() - slower.front(), 14 * stride);
    EXPECT_LE(slower.back() - slower.front(), 15 * stride);
}

// What a batch checks of the options before it starts; the options' names and values are the
// request vocabulary's, tested with it (tests/recognition).
TEST(BatchOptionsTest, OptionsAsThePanelTakesThem) {
    // The values reach the body as the panel's controls would send them.
    const pv::RequestKind& idcard = *pv::FindKindByNameOrEndpoint("IDCARD");
    pv::RunInputs values;
    EXPECT_EQ(pv::CheckBatchOptions(idcard, values), pv::BatchReason::NoIdCardSide);
    ASSERT_EQ(pv::SetOption(idcard, values, "id_card_side", "back"), "");
    ASSERT_EQ(pv::SetOption(idcard, values, "detect_risk", "true"), "");
    EXPECT_EQ(pv::CheckBatchOptions(idcard, values), pv::BatchReason::None);
    values.imagePath = "a.png";
    values.imageParam = "X";
    EXPECT_EQ(pv::BuildBody(idcard, values), "image=X&id_card_side=back&detect_risk=true");
}

TEST(BatchRecordTest, RecordsAreStrictJsonOnOneLine) {
    const json::Value lenient =
        json::ParseTree("{'a': TRUE, /* note */ \"b\": [1, null, \"x\\ny\\u0001\"], \"c\": {}}");
    EXPECT_EQ(pv::CompactJson(lenient), R"({"a":true,"b":[1,null,"x\ny\u0001"],"c":{}})");
    pv::BatchItem item;
    item.input = "dir/a \"b\".png";
    EXPECT_EQ(pv::ErrorRecord(item, "bad\tthing"),
              R"({"input":"dir/a \"b\".png","error":"bad\tthing"})");
}

}  // namespace
