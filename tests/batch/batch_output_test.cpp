// What a run finds in its output folder, planted there by someone else or left by an earlier
// run: links are replaced and never written through, only a regular file holding a
// recognition counts as done, and the run decides "done" by the same rule as a resume.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "batch/BatchItems.h"
#include "batch/BatchLock.h"
#include "batch/BatchRecord.h"
#include "batch/BatchRun.h"
#include "platform/Json.h"
#include "recognition/RequestVocabulary.h"
#include "support/HttpsFixture.h"
#include "support/TempDir.h"
#include "support/TestPictures.h"
#include "support/XlsxReader.h"

#include <poppler-qt6.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pvtest::Answer;
using pvtest::ReadFile;
using pvtest::TempDir;
using testing::HasSubstr;
using Type = pv::BatchEvent::Type;

const std::string kOk = R"({"log_id":1,"words_result_num":1,"words_result":[{"words":"hello"}]})";

class BatchOutputTest : public testing::Test {
protected:
    pv::BatchOptions Options() {
        pv::BatchOptions options;
        options.kind = pv::FindKindByNameOrEndpoint(kind_);
        options.outDir = dir_ / "out";
        options.tables = tables_;
        options.force = force_;
        options.searchablePdfs = pdfs_;
        options.parallel = parallel_;
        options.service = {server_.HostPort(), server_.HostPort(), ca_.string(), ""};
        options.limits = {5000, 5000, 10000};
        options.token = "T1";
        options.second = 100ms;
        return options;
    }

    // One picture item per name, from the folder "in".
    std::vector<pv::BatchItem> Pictures(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            pvtest::WritePicture(dir_ / "in" / name);
        }
        fs::create_directories(dir_ / "out");
        const std::vector<std::string> inputs{(dir_ / "in").string()};
        return pv::ListBatchItems(inputs);
    }

    // Each item's last event (Done, Failed or Skipped) by its relative name, and the summary.
    struct Outcome {
        pv::BatchSummary summary;
        std::map<std::string, pv::BatchEvent> last;
    };
    Outcome Run(const std::vector<pv::BatchItem>& items) {
        Outcome outcome;
        std::mutex mutex;
        pv::BatchRun run(items, Options(), [&](const pv::BatchEvent& e) {
            if (e.type == Type::Done || e.type == Type::Failed || e.type == Type::Skipped) {
                const std::scoped_lock lock(mutex);
                outcome.last[items[e.item].relative.string()] = e;
            }
        });
        run.Start();
        outcome.summary = run.Wait();
        return outcome;
    }

    std::size_t Recognitions() const {
        std::size_t n = 0;
        for (const auto& r : server_.Requests()) {
            n += r.path.starts_with("/rest/2.0/ocr/v1/") ? 1 : 0;
        }
        return n;
    }

    std::string kind_ = "general_basic";
    pv::TableFile tables_ = pv::TableFile::None;
    bool force_ = false;
    bool pdfs_ = false;
    int parallel_ = 2;
    TempDir dir_;
    TempDir elsewhere_;  // another user's files, outside the output folder
    fs::path ca_ = pvtest::WriteTestCa(dir_.path());
    pvtest::HttpsServer server_;
};

TEST_F(BatchOutputTest, LinksPlantedInTheOutputFolderAreNeverWrittenThrough) {
    server_.SetAnswer(Answer(200, kOk));
    const auto items = Pictures({"p.png", "sub/q.png"});
    const fs::path txtTarget = elsewhere_.Write("victim.txt", "precious");
    const fs::path jsonTarget = elsewhere_.Write("victim.json", "precious");
    fs::create_symlink(txtTarget, dir_ / "out" / "p.png.txt");
    fs::create_symlink(jsonTarget, dir_ / "out" / "p.png.json");
    // A folder on the way that is a link: the item fails rather than write into it.
    fs::create_symlink(elsewhere_.path(), dir_ / "out" / "sub");

    const Outcome outcome = Run(items);
    EXPECT_EQ(outcome.summary.done, 1U);
    EXPECT_EQ(outcome.last.at("sub/q.png").problem.reason, pv::BatchReason::WriteFailed);
    EXPECT_FALSE(fs::exists(elsewhere_ / "q.png.txt"));
    EXPECT_FALSE(fs::exists(elsewhere_ / "q.png.json"));
    for (const char* name : {"p.png.txt", "p.png.json"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "out" / name)));
    }
    EXPECT_EQ(ReadFile(dir_ / "out" / "p.png.txt"), "hello");
    EXPECT_THAT(ReadFile(dir_ / "out" / "p.png.json"), HasSubstr("words_result"));
    EXPECT_EQ(ReadFile(txtTarget), "precious");
    EXPECT_EQ(ReadFile(jsonTarget), "precious");
}

TEST_F(BatchOutputTest, OnlyARegularFileHoldingARecognitionCountsAsAnswered) {
    const fs::path answerElsewhere = elsewhere_.Write("answer.json", kOk);
    enum class Make { File, Folder, Pipe, Link };
    const struct {
        const char* name;
        Make make;
        std::string content;  // File: its bytes; Link: what it names
        bool answered;
    } cases[] = {
        {"the answer as received", Make::File, kOk, true},
        {"the answer as the output box shows it", Make::File, json::FormatText(kOk), true},
        {"an error answer", Make::File, R"({"error_code":216201,"error_msg":"x"})", false},
        {"error_code 0", Make::File, R"({"error_code":0})", false},
        {"an array", Make::File, "[1,2]", false},
        {"not JSON", Make::File, "words_result", false},
        {"empty", Make::File, "", false},
        {"a folder", Make::Folder, "", false},
        {"a named pipe", Make::Pipe, "", false},
        {"a link to an answer", Make::Link, answerElsewhere.string(), false},
        {"a link to an endless device", Make::Link, "/dev/zero", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir_ / "answer.json";
        fs::remove_all(file);
        switch (c.make) {
            case Make::File:
                dir_.Write("answer.json", c.content);
                break;
            case Make::Folder:
                fs::create_directory(file);
                break;
            case Make::Pipe:
                ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
                break;
            case Make::Link:
                fs::create_symlink(c.content, file);
                break;
        }
        EXPECT_EQ(pv::HoldsRecognition(dir_.path(), "answer.json"), c.answered);
    }
    // In a folder that is a link.
    fs::create_symlink(elsewhere_.path(), dir_ / "linked");
    EXPECT_FALSE(pv::HoldsRecognition(dir_.path(), "linked/answer.json"));
    EXPECT_TRUE(pv::HoldsRecognition(elsewhere_.path(), "answer.json"));

    // Over the size limit, an answer is not read at all (the file is sparse: no disk used).
    const fs::path big = dir_.Write("big.json", kOk);
    fs::resize_file(big, pv::kAnswerFileLimit + 1);
    EXPECT_FALSE(pv::HoldsRecognition(dir_.path(), "big.json"));
    fs::resize_file(big, kOk.size() + 100);  // the trailing NUL bytes alone do not matter
    EXPECT_TRUE(pv::HoldsRecognition(dir_.path(), "big.json"));
}

// A folder, a pipe or a link where an answer file goes: the item is sent, and either its
// answer replaces what stood there or the item fails with the reason; the run goes on.
TEST_F(BatchOutputTest, AnswerPathsThatAreNoRegularFileNeitherStopTheRunNorCountAsDone) {
    server_.SetAnswer(Answer(200, kOk));
    const auto items = Pictures({"folder.png", "pipe.png", "link.png"});
    fs::create_directory(dir_ / "out" / "folder.png.json");
    ASSERT_EQ(mkfifo((dir_ / "out" / "pipe.png.json").c_str(), 0600), 0);
    const fs::path answerElsewhere = elsewhere_.Write("answer.json", kOk);
    fs::create_symlink(answerElsewhere, dir_ / "out" / "link.png.json");

    const Outcome outcome = Run(items);
    EXPECT_EQ(outcome.summary.skipped, 0U);
    EXPECT_EQ(outcome.summary.done, 2U);
    ASSERT_EQ(outcome.summary.failed, 1U);
    EXPECT_EQ(outcome.last.at("folder.png").problem.reason, pv::BatchReason::WriteFailed);
    for (const char* name : {"pipe.png.json", "link.png.json"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "out" / name)));
    }
    EXPECT_EQ(ReadFile(answerElsewhere), kOk);
}

// A run killed midway leaves the temporary files of its writes; the next run on the folder
// removes those older than a day, and nothing else: no file of another name, nothing behind
// a link, no link.
TEST_F(BatchOutputTest, StaleTemporaryFilesOfAKilledRunAreRemoved) {
    server_.SetAnswer(Answer(200, kOk));
    const auto items = Pictures({"p.png"});
    const fs::path out = dir_ / "out";
    const auto twoDaysAgo = fs::file_time_type::clock::now() - std::chrono::hours(48);
    const struct {
        const char* name;
        bool old;
        bool removed;
    } cases[] = {
        {".x.png.json.AbCd1234", true, true},
        {"sub/.y.png.txt.0123zZzz", true, true},
        {"sub/deeper/..y.png.source.ABCDEFGH", true, true},
        {".x.png.json.AbCd5678", false, false},  // a write under way
        {".x.png.json.AbCd123", true, false},
        {".x.png.json.AbCd-234", true, false},
        {"x.png.json.AbCd1234", true, false},
        {"..json.AbCd1234", true, false},
        {".notes.md.AbCd1234", true, false},  // not a file that a run writes
    };
    for (const auto& c : cases) {
        fs::create_directories((out / c.name).parent_path());
        dir_.Write("out/" + std::string(c.name), "half an answer");
        if (c.old) {
            fs::last_write_time(out / c.name, twoDaysAgo);
        }
    }
    const fs::path victim = elsewhere_.Write(".v.png.json.AbCd1234", "another's");
    fs::last_write_time(victim, twoDaysAgo);
    fs::create_symlink(elsewhere_.path(), out / "linked");
    fs::create_symlink(victim, out / ".w.png.json.AbCd1234");
    fs::create_directory(out / ".f.png.json.AbCd1234");
    fs::last_write_time(out / ".f.png.json.AbCd1234", twoDaysAgo);

    EXPECT_EQ(Run(items).summary.done, 1U);
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(out / c.name), !c.removed) << c.name;
    }
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_TRUE(fs::is_symlink(out / ".w.png.json.AbCd1234"));
    EXPECT_TRUE(fs::is_directory(out / ".f.png.json.AbCd1234"));
}

// A folder where an answer goes would fail its item on every run: the item's answers take
// the first numbered name that is free, the same in every run.
TEST_F(BatchOutputTest, AFolderWhereAnAnswerGoesMakesTheAnswerTakeAnotherName) {
    server_.SetAnswer(Answer(200, kOk));
    std::vector<pv::BatchItem> items = Pictures({"x.png", "x (2).png", "y.png"});
    const fs::path out = dir_ / "out";
    fs::create_directories(out / "x.png.json");
    fs::create_directories(out / "x (3).png.txt");
    fs::create_directories(out / "y.png.txt");
    const auto named = [&] {
        pv::NameAroundFolders(items, out);
        std::vector<std::string> names;
        for (const pv::BatchItem& item : items) {
            names.push_back(item.relative.generic_string());
        }
        return names;
    };
    EXPECT_THAT(named(), testing::ElementsAre("x (2).png", "x (4).png", "y (2).png"));
    const Outcome first = Run(items);
    EXPECT_EQ(first.summary.done, 3U);
    EXPECT_EQ(ReadFile(out / "x (4).png.txt"), "hello");

    items = pv::ListBatchItems(std::vector<std::string>{(dir_ / "in").string()});
    EXPECT_THAT(named(), testing::ElementsAre("x (2).png", "x (4).png", "y (2).png"));
    EXPECT_EQ(Run(items).summary.skipped, 3U);
}

// One run at a time on an output folder, or the shards of one run, each shard once: two
// processes on one folder would each send every item.
TEST_F(BatchOutputTest, AnOutputFolderIsUsedByOneRunAtATime) {
    using Shard = std::optional<std::pair<int, int>>;
    const Shard whole;
    const struct {
        Shard held;
        Shard taking;
        bool inUse;
    } cases[] = {
        {whole, whole, true},
        {whole, Shard({1, 2}), true},
        {Shard({0, 2}), whole, true},
        {Shard({0, 2}), Shard({0, 2}), true},
        {Shard({0, 2}), Shard({1, 2}), false},
    };
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    for (const auto& c : cases) {
        pv::OutputFolderLock held;
        ASSERT_FALSE(held.Take(out, c.held).Has());
        pv::OutputFolderLock taking;
        EXPECT_EQ(taking.Take(out, c.taking).reason,
                  c.inUse ? pv::BatchReason::FolderInUse : pv::BatchReason::None);
    }

    // A run on a folder that another one holds sends nothing; one that ended frees it.
    server_.SetAnswer(Answer(200, kOk));
    const auto items = Pictures({"p.png"});
    {
        pv::OutputFolderLock other;
        ASSERT_FALSE(other.Take(out, whole).Has());
        const Outcome refused = Run(items);
        EXPECT_EQ(refused.summary.stop, pv::BatchStop::OutputFolder);
        EXPECT_EQ(refused.summary.stopProblem,
                  pv::BatchProblem(pv::BatchReason::FolderInUse, {}, out.string()));
        EXPECT_EQ(refused.summary.notDone, 1U);
        EXPECT_EQ(Recognitions(), 0U);
    }
    EXPECT_EQ(Run(items).summary.done, 1U);
    EXPECT_EQ(Run(items).summary.skipped, 1U);

    // A link planted as the lock file is not followed.
    fs::create_directories(dir_ / "planted");
    fs::create_symlink(elsewhere_ / "target", dir_ / "planted" / ".pellavine.lock");
    pv::OutputFolderLock planted;
    EXPECT_EQ(planted.Take(dir_ / "planted", whole).reason, pv::BatchReason::OutputFolder);
    EXPECT_FALSE(fs::exists(elsewhere_ / "target"));
}

// What the run counts done is exactly what a later run skips.
TEST_F(BatchOutputTest, TheRunAndTheResumeAgreeOnWhatIsDone) {
    const struct {
        const char* name;
        std::string answer;
        bool done;
        pv::BatchProblem problem;
    } cases[] = {
        {"a recognition", kOk, true, {}},
        {"an error answer",
         R"({"error_code":216201,"error_msg":"image format error"})",
         false,
         {pv::BatchReason::ErrorAnswer, "image format error", {}, 216201}},
        {"error_code 0",
         R"({"error_code":0,"error_msg":"odd"})",
         false,
         {pv::BatchReason::ErrorAnswer, "odd", {}, 0}},
        {"an array", "[1,2]", false, {pv::BatchReason::NotAnAnswer}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "in");
        fs::remove_all(dir_ / "out");
        server_.SetAnswer(Answer(200, c.answer));
        const auto items = Pictures({"p.png"});

        const Outcome first = Run(items);
        ASSERT_EQ(first.last.size(), 1U);
        const pv::BatchEvent& end = first.last.begin()->second;
        EXPECT_EQ(end.type, c.done ? Type::Done : Type::Failed);
        EXPECT_EQ(end.problem, c.problem);
        EXPECT_EQ(fs::exists(dir_ / "out" / "p.png.txt"), c.done);

        const std::size_t sent = Recognitions();
        const Outcome again = Run(items);
        EXPECT_EQ(again.summary.skipped, c.done ? 1U : 0U);
        EXPECT_EQ(Recognitions(), sent + (c.done ? 0U : 1U));
    }
}

// The table files beside the answers: made from each answer with a table, from the answer
// kept when the item is skipped, and gone when the new answer has none; never written
// through a link, and the answer not kept when its table file cannot be written.
TEST_F(BatchOutputTest, TableFilesBesideTheAnswers) {
    kind_ = "form";
    tables_ = pv::TableFile::Csv;
    server_.SetAnswer(Answer(200, R"({"log_id":1,"forms_result_num":1,"forms_result":[{)"
                                  R"("header":[{"words":"清单"}],"footer":[],"body":[)"
                                  R"({"row":0,"column":0,"words":"a"},)"
                                  R"({"row":0,"column":1,"words":"b"}]}]})"));
    const auto items = Pictures({"t.png", "sub/u.png"});
    const fs::path victim = elsewhere_.Write("victim.csv", "precious");
    fs::create_symlink(victim, dir_ / "out" / "t.png.csv");
    fs::create_directories(dir_ / "out" / "sub" / "u.png.csv");

    Outcome outcome = Run(items);
    EXPECT_EQ(outcome.summary.done, 1U);
    EXPECT_FALSE(outcome.last.at("t.png").noTable);
    EXPECT_EQ(ReadFile(dir_ / "out" / "t.png.csv"), "\xEF\xBB\xBF清单\r\na,b\r\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "out" / "t.png.csv")));
    EXPECT_EQ(ReadFile(victim), "precious");
    const pv::BatchProblem& unwritten = outcome.last.at("sub/u.png").problem;
    EXPECT_EQ(unwritten.reason, pv::BatchReason::WriteFailed);
    EXPECT_EQ(unwritten.path, (dir_ / "out" / "sub" / "u.png.csv").string());
    EXPECT_FALSE(fs::exists(dir_ / "out" / "sub" / "u.png.json"));

    // Again for workbooks: the answered item's made from the answer kept, without asking.
    tables_ = pv::TableFile::Xlsx;
    const std::size_t sent = Recognitions();
    outcome = Run(items);
    EXPECT_EQ(outcome.summary.skipped, 1U);
    EXPECT_EQ(outcome.summary.done, 1U);
    EXPECT_EQ(Recognitions(), sent + 1);
    for (const char* name : {"t.png.xlsx", "sub/u.png.xlsx"}) {
        EXPECT_EQ(pvtest::ReadXlsxSheet(dir_ / "out" / name, 1).cells,
                  (std::map<std::string, std::string>{{"A1", "清单"}, {"A2", "a"}, {"B2", "b"}}))
            << name;
    }

    // Sent again, answers without a table: no table file, and the old one goes.
    force_ = true;
    server_.SetAnswer(Answer(200, R"({"log_id":2,"forms_result_num":0,"forms_result":[]})"));
    outcome = Run(items);
    EXPECT_EQ(outcome.summary.done, 2U);
    EXPECT_TRUE(outcome.last.at("t.png").noTable);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "t.png.xlsx"));
    EXPECT_THAT(ReadFile(dir_ / "out" / "t.png.json"), HasSubstr("\"log_id\":2"));
}

// A PDF's searchable copy: a page whose recognition failed is kept without text; run again,
// the page answered before gets its text from the answer kept and the other its own.
TEST_F(BatchOutputTest, SearchablePdfKeepsAFailedPageAndResumes) {
    kind_ = "general";
    pdfs_ = true;
    parallel_ = 1;  // the pages in order, so that the second is the one refused
    const std::string located =
        R"({"log_id":1,"words_result_num":1,"words_result":[)"
        R"({"location":{"left":300,"top":300,"width":600,"height":80},"words":"合同编号"}]})";
    std::atomic<int> sent{0};
    std::atomic<bool> refuseSecond{true};
    server_.SetResponder([&](const pvtest::ReceivedRequest&) {
        if (sent++ == 1 && refuseSecond) {
            return Answer(200,
                          R"({"log_id":2,"error_code":216201,"error_msg":"image format error"})");
        }
        return Answer(200, located);
    });
    fs::create_directories(dir_ / "out");
    pvtest::WritePdf(dir_ / "in" / "doc.pdf", 2);
    const std::vector<std::string> inputs{(dir_ / "in").string()};
    const std::vector<pv::BatchItem> items = pv::ListBatchItems(inputs);
    ASSERT_EQ(items.size(), 2U);

    auto texts = [this] {
        const auto doc =
            Poppler::Document::load(QString::fromStdString((dir_ / "out" / "doc.pdf").string()));
        std::vector<std::string> pages;
        for (int i = 0; doc && i < doc->numPages(); ++i) {
            pages.push_back(doc->page(i)->text(QRectF()).simplified().toStdString());
        }
        return pages;
    };
    Outcome outcome = Run(items);
    EXPECT_EQ(outcome.summary.done, 1U);
    EXPECT_EQ(outcome.summary.failed, 1U);
    EXPECT_EQ(outcome.summary.pdfsWritten, 1U);
    EXPECT_TRUE(outcome.summary.pdfProblems.empty());
    EXPECT_THAT(texts(), testing::ElementsAre(HasSubstr("合同编号"), "Page 2"));

    refuseSecond = false;
    outcome = Run(items);
    EXPECT_EQ(outcome.summary.skipped, 1U);
    EXPECT_EQ(outcome.summary.done, 1U);
    EXPECT_THAT(texts(), testing::ElementsAre(HasSubstr("合同编号"), HasSubstr("合同编号")));
}

}  // namespace
