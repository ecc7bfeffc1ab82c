// The batch window against local HTTPS servers with slow answers: inputs dropped or chosen
// become rows, "开始" fills them while the progress bar moves, cancel and close stop the run
// with nothing half-written, and failed rows say why.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/FileDialogSeam.h"
#include "app/SaveDialogSeam.h"
#include "app/batch/BatchSeams.h"
#include "app/batch/BatchWindow.h"
#include "app/main/Unit1.h"
#include "app/picture/ResultPictureWindow.h"
#include "image/ImageParameter.h"
#include "support/GuiTestMain.h"
#include "support/HttpsFixture.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"
#include "support/TestPictures.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pvtest::Answer;
using pvtest::HttpsServer;
using pvtest::WritePdf;
using pvtest::WritePicture;
using testing::Contains;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;

// Two lines of text: a row answered with it reads "2 行" and its text file holds "hello\nworld".
const std::string kHello =
    R"({"log_id":7,"words_result_num":2,"words_result":[{"words":"hello"},{"words":"world"}]})";
// The buttons say what they do: stop the run and close, or go on.
const QString kCloseQuestion = QStringLiteral("批量识别尚未完成，是否取消？ [停止并关闭|继续识别]");

QString Q(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// A PDF locked by a user password (the standard security handler with a password that is
// not empty): its pages cannot be read without it.
std::string LockedPdf() {
    // Object 4 is the encryption dictionary, whose /O and /U are 32 bytes each in hexadecimal.
    // They are fillers that the empty password does not match, so a reader that tries it first is
    // still locked out.
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        "<< /Filter /Standard /V 1 /R 2 /O <" + std::string(64, '1') + "> /U <" +
            std::string(64, '2') + "> /P -4 >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < std::size(objects); ++i) {
        // Taken before the object is appended, since the cross-reference table needs the byte
        // position at which each object starts.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char line[24];
        // A cross-reference entry is exactly 20 bytes long, the blank before the line break
        // included: 10 digits, a blank, 5 digits, a blank, "n", a blank and the newline. The
        // buffer of 24 leaves room for the terminator.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    const std::string id = "<00112233445566778899aabbccddeeff>";
    pdf += "trailer\n<< /Size 5 /Root 1 0 R /Encrypt 4 0 R /ID [" + id + id + "] >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// The files below the folder but the run's records of what each answer answers and its lock.
std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    // With the error code, a folder that does not exist yields an empty list instead of an
    // exception, which lets a test state that a run wrote nothing. Subfolders are listed by their
    // own names too.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!(name.starts_with(".") && name.ends_with(".source")) && name != ".pellavine.lock") {
            names.push_back(entry.path().lexically_relative(folder).generic_string());
        }
    }
    // Directory order is unspecified; sorting lets the tests compare whole lists.
    std::ranges::sort(names);
    return names;
}

// A main window whose config.cfg points at a local server that answers after a pause, with
// a token typed in and the desktop's dialogs replaced.
class BatchWindowTest : public testing::Test {
protected:
    void SetUp() override {
        pvtest::WriteTestCa(dir.path());
        UseServer(server.HostPort());
        server.SetResponder([this](const pvtest::ReceivedRequest& request) {
            // Read at each request, so a test can set another pause after SetUp, even with
            // requests under way.
            std::this_thread::sleep_for(std::chrono::milliseconds(pause.load()));
            if (request.path == "/oauth/2.0/token") {
                return Answer(200, R"({"access_token":"24.fresh","expires_in":2592000})");
            }
            if (request.body.find("QkFEUElDVFVSRQ") != std::string::npos) {  // "BADPICTURE"
                return Answer(
                    200, R"({"log_id":8,"error_code":216201,"error_msg":"image format error"})");
            }
            return Answer(200, kHello);
        });
        form = pvtest::MakeForm(dir.path());
        // With a token in the box a run does not ask for one; the tests about obtaining tokens
        // clear it first.
        form->Edit_tok->setText("24.token");
        pv::SetFolderOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
    }
    void TearDown() override {
        // The replaced dialogs are set through free functions and outlive the fixture, while their
        // callbacks capture it or a test's locals. They are emptied so that the next test cannot
        // call into objects that are gone.
        pv::SetFolderOpener({});
        pv::SetOpenFileAnswer({});
        pv::SetOpenFilesAnswer({});
        form.reset();
    }

    // A test may call this again once the form exists, as long as it does so before its run: the
    // address counts as the file holds it then.
    void UseServer(const std::string& hostPort) {
        dir.Write("config.cfg", pvtest::ServiceConfig(hostPort, "test-ca.pem"));
    }

    // A closed window remains a child of the form until its deferred deletion, so those that are
    // closing are passed over. Returns null when no batch window is open.
    BatchWindow* Window() const {
        for (BatchWindow* w : form->findChildren<BatchWindow*>()) {
            if (!w->Closing()) {
                return w;
            }
        }
        return nullptr;
    }

    // A drag of these files onto target: whether it was accepted, then the drop if it was.
    static bool Drop(QWidget* target, const std::vector<fs::path>& files) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const fs::path& file : files) {
            urls.push_back(QUrl::fromLocalFile(Q(file)));
        }
        mime.setUrls(urls);
        const QPoint at(target->width() / 2, target->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // In a real drag, a widget that refuses the enter event gets no drop, so none is sent here
        // either.
        if (!enter.isAccepted()) {
            return false;
        }
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        QApplication::processEvents();  // taken once the drag has ended
        return true;
    }

    static QStringList Column(const BatchWindow& w, int column) {
        QStringList texts;
        for (int row = 0; row < w.Table_items->rowCount(); ++row) {
            texts << w.Table_items->item(row, column)->text();
        }
        return texts;
    }

    static void DoubleClick(BatchWindow& w, int row) {
        const QPoint at = w.Table_items->visualItemRect(w.Table_items->item(row, 0)).center();
        QWidget* viewport = w.Table_items->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);  // the press a double-click needs
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    }

    // Presses "开始" and waits for the run's end.
    static bool RunToEnd(BatchWindow& w) {
        w.Button_start->click();
        // qWaitFor keeps the event loop running, without which the window could not take in the
        // run's results. False means that the run was still going after 20 seconds.
        return QTest::qWaitFor([&] { return !w.Running(); }, 20000);
    }

    // Leaves out the token requests. Target and body are joined so that one search covers both:
    // the token travels in the query, the options in the body.
    std::vector<std::string> Recognitions() const {
        std::vector<std::string> bodies;
        for (const auto& r : server.Requests()) {
            if (r.path.starts_with("/rest/2.0/ocr/v1/")) {
                bodies.push_back(r.target + " " + r.body);
            }
        }
        return bodies;
    }

    // Members go in reverse order, so the form would be destroyed before the recorder, server and
    // folder it works with even if TearDown had not reset it.
    pvtest::TempDir dir;
    HttpsServer server;
    std::atomic<int> pause{150};
    pvtest::MessageRecorder recorder;
    std::unique_ptr<TForm1> form;
    std::vector<QUrl> opened;
};

// Drops several mixes of inputs on the main window and checks what the batch window lists before
// anything is sent, then does the same through the file dialog. A single picture must stay with
// the main window.
TEST_F(BatchWindowTest, SeveralFilesAFolderOrAPdfOpenTheWindowWithARowEach) {
    const fs::path in = dir / "in";
    const std::vector<fs::path> files = {WritePicture(in / "a.png"), WritePicture(in / "b.jpg"),
                                         WritePicture(in / "c.bmp"), WritePdf(in / "doc.pdf", 2)};
    const fs::path other = WritePicture(dir / "other" / "a.png");

    struct Case {
        const char* name;
        std::vector<fs::path> dropped;
        QStringList rows;
        QString out;
    };
    // A PDF gets a row per page, so four files make five rows.
    const QStringList five = {"a.png", "b.jpg", "c.bmp", "doc.pdf 第1页", "doc.pdf 第2页"};
    // Dropped files put the answers into a folder beside them; a dropped folder puts them beside
    // itself, hence dir instead of in. With files from two folders, the first one decides.
    const Case cases[] = {
        {"three pictures and a PDF", files, five, Q(in / "识别结果")},
        {"their folder", {in}, five, Q(dir / "识别结果")},
        {"a PDF", {files[3]}, {"doc.pdf 第1页", "doc.pdf 第2页"}, Q(in / "识别结果")},
        // The same name from two folders gets two outputs; the same file twice, one row.
        {"a name twice", {files[0], other, files[0]}, {"a.png", "a (2).png"}, Q(in / "识别结果")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Drop(form.get(), c.dropped));
        BatchWindow* w = Window();
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->windowTitle(), "批量识别");
        EXPECT_FALSE(w->isModal());
        EXPECT_EQ(Column(*w, 0), c.rows);
        EXPECT_THAT(Column(*w, 1), Each(QStringLiteral("等待")));
        EXPECT_EQ(w->Edit_out->text(), c.out);
        EXPECT_EQ(w->ProgressBar->text(), QStringLiteral("已完成 0/%1").arg(c.rows.size()));
        EXPECT_EQ(w->Label_kind->text(), "识别类型：通用文字识别");
        w->close();
        // A deferred deletion would otherwise wait for an event loop that the test does not run
        // here. Sending it now starts the next case without the old window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A PDF chosen with "选择" opens it too; a picture chosen or dropped alone does not.
    std::vector<QString> filters;
    // The dialog's callback captures this by reference, so assigning another path below changes
    // what the next click on the button chooses.
    std::optional<QString> chosen = Q(files[3]);
    pv::SetOpenFileAnswer([&](const QString& filter) {
        filters.push_back(filter);
        return chosen;
    });
    form->Button3->click();
    ASSERT_NE(Window(), nullptr);
    EXPECT_EQ(Column(*Window(), 0), QStringList({"doc.pdf 第1页", "doc.pdf 第2页"}));
    EXPECT_THAT(filters.front().toStdString(), HasSubstr("*.pdf"));
    // The PDF went to the batch window alone and left the main window's picture box as it was.
    EXPECT_TRUE(form->Edit_image->text().isEmpty());
    Window()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    chosen = Q(files[0]);
    form->Button3->click();
    // The drop is accepted, yet it only replaces the picture chosen a line earlier: the box ends
    // up with b.jpg and no batch window opens.
    ASSERT_TRUE(Drop(form.get(), {files[1]}));
    EXPECT_EQ(Window(), nullptr);
    EXPECT_EQ(form->Edit_image->text(), Q(files[1]));
    EXPECT_TRUE(recorder.Briefs().empty());
}

// Follows one run from start to end: the buttons, the progress, a recognition in the main window
// meanwhile, the files written and the requests sent. A second run over the same list must then
// send nothing.
TEST_F(BatchWindowTest, StartFillsTheRowsWhileTheProgressBarMoves) {
    const fs::path in = dir / "in";
    const std::vector<fs::path> files = {WritePicture(in / "a.png"), WritePicture(in / "b.jpg"),
                                         WritePicture(in / "c.bmp"), WritePdf(in / "doc.pdf", 2)};
    // No token yet: the run obtains one with the main window's keys, and shares it.
    form->Edit_tok->clear();
    form->Edit_Api_Key->setText("key");
    form->Edit_Secret_Key->setText("secret");
    form->ComboBox_language_type->setCurrentText("ENG");
    ASSERT_TRUE(Drop(form.get(), files));
    BatchWindow& w = *Window();

    std::vector<int> values;
    // valueChanged fires only when the value differs from the last one, so the list 1 to 5
    // expected below means that the bar moved once per item, without a jump or a step back.
    QObject::connect(w.ProgressBar, &QProgressBar::valueChanged,
                     [&](int v) { values.push_back(v); });
    QStringList rates;
    QObject::connect(w.ProgressBar, &QProgressBar::valueChanged,
                     [&] { rates << w.Label_rate->text(); });
    // The checks that follow run before any event is processed, so the click itself must switch
    // the buttons and mark the run as started.
    w.Button_start->click();
    EXPECT_TRUE(w.Running());
    EXPECT_FALSE(w.Button_start->isEnabled());
    EXPECT_TRUE(w.Button_cancel->isEnabled());

    // The main window stays usable and recognises a picture URL meanwhile, with the token
    // the run obtained.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Edit_tok->text().isEmpty(); }, 10000));
    EXPECT_EQ(form->Edit_tok->text(), "24.fresh");
    // The test server gives this request the same answer as the items. The output is checked
    // straight after the click, so the recognition must be over when click returns.
    form->Edit_url->setText("https://example.org/x.png");
    form->Button2->click();
    EXPECT_THAT(form->Memo_out->toPlainText().toStdString(), HasSubstr("hello"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Running(); }, 20000));
    EXPECT_THAT(values, ElementsAre(1, 2, 3, 4, 5));
    // Only the first four texts are searched, because the fifth item ends the run and the label
    // then turns to the time taken. One text with a rate and an estimate among them is enough.
    EXPECT_THAT(rates.mid(0, 4).join('|').toStdString(), HasSubstr("张/秒，剩余约"));
    EXPECT_EQ(w.ProgressBar->text(), "已完成 5/5");
    EXPECT_THAT(Column(w, 1), Each(QStringLiteral("完成")));
    EXPECT_THAT(Column(w, 2), Each(QStringLiteral("2 行")));
    EXPECT_THAT(w.Label_rate->text().toStdString(), testing::StartsWith("用时"));
    EXPECT_EQ(recorder.Briefs(),
              std::vector<std::string>{"msgbox:    批量识别结束：完成 5，失败 0，跳过 0。"});

    const fs::path out = in / "识别结果";
    // The rows say "第1页", but the files of a page are named with ".p1", so the names here differ
    // from the first column for the PDF.
    EXPECT_THAT(FilesIn(out), ElementsAre("a.png.json", "a.png.txt", "b.jpg.json", "b.jpg.txt",
                                          "c.bmp.json", "c.bmp.txt", "doc.pdf.p1.json",
                                          "doc.pdf.p1.txt", "doc.pdf.p2.json", "doc.pdf.p2.txt"));
    EXPECT_EQ(pvtest::ReadFile(out / "b.jpg.txt"), "hello\nworld");
    const std::vector<std::string> sent = Recognitions();
    ASSERT_EQ(sent.size(), 6u);  // five items and the single recognition
    for (const std::string& request : sent) {
        EXPECT_THAT(request, HasSubstr("access_token=24.fresh"));
        EXPECT_THAT(request, HasSubstr("language_type=ENG"));
    }

    // A done row shows its answer in the main window's output box.
    form->Memo_out->clear();
    // Row 3 is the first page of the PDF, after the three pictures.
    DoubleClick(w, 3);
    EXPECT_EQ(form->Memo_out->toPlainText().toStdString(),
              pvtest::ReadFile(out / "doc.pdf.p1.json"));

    // A second run sends nothing: every answer is there.
    recorder.Clear();
    // The answers of the first run are still in the output folder, so each row counts as skipped
    // and the number of requests stays at six.
    ASSERT_TRUE(RunToEnd(w));
    EXPECT_THAT(Column(w, 1), Each(QStringLiteral("跳过")));
    EXPECT_EQ(Recognitions().size(), 6u);
    EXPECT_EQ(recorder.Briefs(),
              std::vector<std::string>{"msgbox:    批量识别结束：完成 0，失败 0，跳过 5。"});

    w.Button_openOut->click();
    EXPECT_THAT(opened, ElementsAre(QUrl::fromLocalFile(Q(out))));
}

// How many items finish before the cancellation depends on timing, so the test derives the
// expected files and message from the rows' final states instead of fixed numbers.
TEST_F(BatchWindowTest, CancelStopsTheRunWithNothingHalfWritten) {
    // Slow answers and eight files make sure that work is left when the first row is done.
    pause = 400;
    std::vector<fs::path> files;
    for (int i = 0; i < 8; ++i) {
        files.push_back(WritePicture(dir / "in" / ("p" + std::to_string(i) + ".png")));
    }
    ASSERT_TRUE(Drop(form.get(), files));
    BatchWindow& w = *Window();
    w.Button_start->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Column(w, 1).contains("完成"); }, 10000));
    w.Button_cancel->click();
    // The button goes grey at once, although the run may need a while longer to stop.
    EXPECT_FALSE(w.Button_cancel->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Running(); }, 10000));

    // Every row final; what is done has both files, what is not has none.
    const QStringList states = Column(w, 1);
    const QStringList results = Column(w, 2);
    const auto done = static_cast<std::size_t>(states.count("完成"));
    EXPECT_GE(done, 1u);
    // With all eight done the cancellation would have had nothing to stop, and the checks below
    // would prove little.
    EXPECT_LT(done, files.size());
    std::vector<std::string> expected;
    for (int row = 0; row < states.size(); ++row) {
        if (states[row] == "完成") {
            // The row's text serves as the file name here because the inputs are pictures with
            // distinct names; a PDF page would be named differently.
            expected.push_back(w.Table_items->item(row, 0)->text().toStdString() + ".json");
            expected.push_back(w.Table_items->item(row, 0)->text().toStdString() + ".txt");
        } else {
            EXPECT_EQ(states[row], "等待") << row;
            EXPECT_EQ(results[row], "已取消") << row;
        }
    }
    std::ranges::sort(expected);
    EXPECT_EQ(FilesIn(dir / "in" / "识别结果"), expected);
    // Items that had not been sent when the run was cancelled must not reach the server
    // afterwards.
    EXPECT_LT(Recognitions().size(), files.size());
    EXPECT_EQ(recorder.Briefs(),
              std::vector<std::string>{"msgbox:    批量识别已取消：完成 " + std::to_string(done) +
                                       "，失败 0，跳过 0，未完成 " +
                                       std::to_string(files.size() - done) + "。"});
    EXPECT_TRUE(w.Button_start->isEnabled());
}

TEST_F(BatchWindowTest, ClosingDuringARunAsksAndCancelsOnYes) {
    // A server that never answers: the run lasts until it is cancelled.
    pvtest::StallingServer stalling(pvtest::StallingServer::Mode::Hold);
    UseServer(stalling.HostPort());
    ASSERT_TRUE(Drop(form.get(), {WritePicture(dir / "a.png"), WritePicture(dir / "b.png")}));
    // Becomes null when the window is deleted, which is how the test learns that closing also
    // destroyed it.
    QPointer<BatchWindow> w = Window();
    w->Button_start->click();
    // Makes sure that a request is really open, so the close falls into the middle of the run.
    ASSERT_TRUE(stalling.WaitForRequest(5000ms));

    // With "no" the close is ignored: the window stays and the run goes on.
    recorder.questionAnswer = TInfReturn::NO;
    w->close();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->Running());

    recorder.questionAnswer = TInfReturn::YES;
    w->close();
    // Hidden at once, but deleted only later, when the run has stopped. As the server never
    // answers, the deletion within the time allowed shows that the open request was broken off.
    EXPECT_FALSE(w->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.isNull(); }, 10000));
    EXPECT_TRUE(stalling.WaitForClientClose(5000ms));
    // Asked twice, told nothing after: the user chose to go.
    EXPECT_EQ(recorder.Briefs(),
              std::vector<std::string>(2, "msgbox:" + kCloseQuestion.toStdString()));
    // The list is empty both when the output folder holds nothing and when it was never created.
    EXPECT_TRUE(FilesIn(dir / "识别结果").empty());

    // A window without a run closes without a question.
    recorder.Clear();
    ASSERT_TRUE(Drop(form.get(), {dir / "a.png", dir / "b.png"}));
    w = Window();
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
    EXPECT_TRUE(recorder.Briefs().empty());
}

// Some bad inputs are recognised when they are listed, others only when the run reads or sends
// them. In both cases the row gets its own reason and the good picture is still recognised.
TEST_F(BatchWindowTest, BadInputsGetARowWithTheReasonAndTheRunGoesOn) {
    const fs::path good = WritePicture(dir / "good.png");
    // A BMP by its first bytes, not by its name; the server refuses what follows them.
    const fs::path bad = dir.Write("bad.png", "BM BADPICTURE");
    const fs::path broken = dir.Write("broken.pdf", "%PDF-1.4 this is no PDF");
    const fs::path notes = dir.Write("notes.txt", "foo");
    const fs::path locked = dir.Write("locked.pdf", LockedPdf());
    // Over the limit, and no picture to shrink.
    const fs::path big = dir.Write("big.jpg", "\xFF\xD8\xFF" + std::string(3200 * 1024, 'a'));
    // The rows keep the order of the drop, which the lists of states and reasons below rely on.
    ASSERT_TRUE(Drop(form.get(), {good, bad, broken, notes, locked, big}));
    BatchWindow& w = *Window();
    // Bad inputs say so as soon as they are listed.
    EXPECT_THAT(Column(w, 1), ElementsAre("等待", "等待", "失败", "失败", "失败", "等待"));

    ASSERT_TRUE(RunToEnd(w));
    EXPECT_THAT(Column(w, 1), ElementsAre("完成", "失败", "失败", "失败", "失败", "失败"));
    const QStringList reasons = Column(w, 2);
    // Composed of the error_msg and error_code that the server sent; the reasons after it come
    // from the program itself.
    EXPECT_EQ(reasons[1], "image format error (216201)");
    // The engine's reasons in the window's words.
    EXPECT_EQ(reasons[2], "不是可读的PDF文件");
    EXPECT_EQ(reasons[3], "不是JPEG、PNG、BMP或PDF文件");
    EXPECT_EQ(reasons[4], "PDF文件有密码保护");
    EXPECT_EQ(reasons[5], "无法读取图片");
    EXPECT_EQ(recorder.Briefs(),
              std::vector<std::string>{"msgbox:    批量识别结束：完成 1，失败 5，跳过 0。"});

    // A failed answer is shown like any other, the service's error in it.
    DoubleClick(w, 1);
    EXPECT_THAT(form->Memo_out->toPlainText().toStdString(), HasSubstr("216201"));
}

// "表格文件" writes each answer's tables beside it, as pellavine-cli --table does; a row
// whose answer holds none says so.
TEST_F(BatchWindowTest, TableFilesBesideTheAnswersAsChosen) {
    pause = 0;
    server.SetResponder([](const pvtest::ReceivedRequest& request) {
        // Two bytes settle only the first two Base64 characters: the third also takes bits from
        // the byte after "BM". Hence the search for "Qk" and no more.
        if (request.body.find("image=Qk") != std::string::npos) {  // the BMP ("BM")
            return Answer(200, R"({"log_id":1,"forms_result_num":0,"forms_result":[]})");
        }
        // One table of two rows and two columns, given cell by cell; the CSV expected below puts
        // the cells back in their places.
        return Answer(200,
                      R"({"log_id":1,"forms_result_num":1,"forms_result":[{"body":[)"
                      R"({"row":0,"column":0,"words":"品名"},{"row":0,"column":1,"words":"数量"},)"
                      R"({"row":1,"column":0,"words":"笔"},{"row":1,"column":1,"words":"2"}]}]})");
    });
    form->ComboBox_RequestType->setCurrentIndex(
        form->ComboBox_RequestType->findText("表格文字识别"));
    // Called by hand because an index set from code is not a selection by the user. The kind must
    // be chosen before the drop that opens the batch window.
    form->ComboBox_RequestTypeSelect(form->ComboBox_RequestType);
    ASSERT_TRUE(
        Drop(form.get(), {WritePicture(dir / "in" / "a.png"), WritePicture(dir / "in" / "b.bmp")}));
    BatchWindow& w = *Window();
    EXPECT_EQ(w.ComboBox_tables->currentText(), "不保存");
    w.ComboBox_tables->setCurrentIndex(w.ComboBox_tables->findText("CSV (.csv)"));

    ASSERT_TRUE(RunToEnd(w));
    EXPECT_THAT(Column(w, 1), Each(QStringLiteral("完成")));
    // Both rows are done, since an answer without a table is no failure; only the result text
    // tells them apart.
    EXPECT_THAT(Column(w, 2), ElementsAre("2 行", "0 行，无表格"));
    const fs::path out = dir / "in" / "识别结果";
    EXPECT_THAT(FilesIn(out),
                ElementsAre("a.png.csv", "a.png.json", "a.png.txt", "b.bmp.json", "b.bmp.txt"));
    // The byte order mark tells spreadsheet programs that the file is UTF-8, and the lines end in
    // CR LF, the last one too.
    EXPECT_EQ(pvtest::ReadFile(out / "a.png.csv"), "\xEF\xBB\xBF品名,数量\r\n笔,2\r\n");
    for (const std::string& request : Recognitions()) {
        EXPECT_THAT(request, testing::StartsWith("/rest/2.0/ocr/v1/form?"));
    }
}

// "生成可搜索PDF": each input's searchable PDF beside the answers, as pellavine-cli --pdf
// writes it, asked of the kind that locates the lines.
TEST_F(BatchWindowTest, SearchablePdfsBesideTheAnswers) {
    pause = 0;
    server.SetResponder([](const pvtest::ReceivedRequest&) {
        // The answer gives each line's position in the picture, which a searchable PDF needs to
        // place its text.
        return Answer(200,
                      R"({"log_id":1,"words_result_num":1,"words_result":[)"
                      R"({"location":{"left":1,"top":1,"width":20,"height":6},"words":"合同"}]})");
    });
    WritePicture(dir / "in" / "a.png");
    ASSERT_TRUE(Drop(form.get(), {dir / "in"}));  // a folder opens the batch window
    BatchWindow& w = *Window();
    // Off unless chosen: the option adds a file per input and changes the kind of request.
    EXPECT_FALSE(w.CheckBox_searchablePdf->isChecked());
    w.CheckBox_searchablePdf->setChecked(true);

    ASSERT_TRUE(RunToEnd(w));
    const fs::path out = w.Edit_out->text().toStdString();
    EXPECT_THAT(FilesIn(out), ElementsAre("a.png.json", "a.png.pdf", "a.png.txt"));
    EXPECT_THAT(pvtest::ReadFile(out / "a.png.pdf"), testing::StartsWith("%PDF-"));
    // The closing message gains the number of PDFs only when they were asked for; the other tests
    // expect it without that part.
    EXPECT_EQ(recorder.Briefs(),
              std::vector<std::string>{
                  "msgbox:    批量识别结束：完成 1，失败 0，跳过 0，可搜索PDF 1 个。"});
    for (const std::string& request : Recognitions()) {
        EXPECT_THAT(request, testing::StartsWith("/rest/2.0/ocr/v1/general?"));
    }
}

TEST_F(BatchWindowTest, ALineSaysWhenTheRunWaitsOnTheAccountsPace) {
    // The rate belongs to the configuration, so the file is written anew with the extra line
    // before the drop.
    dir.Write("config.cfg", pvtest::ServiceConfig(server.HostPort(), "test-ca.pem", "qps=2\r\n"));
    pause = 0;
    std::atomic<bool> first{true};
    server.SetResponder([&](const pvtest::ReceivedRequest&) {
        // exchange hands out true exactly once, even to requests that arrive together, so one
        // request alone is refused and its retry succeeds.
        if (first.exchange(false)) {
            return Answer(200,
                          R"({"error_code":18,"error_msg":"Open api qps request limit reached"})");
        }
        return Answer(200, kHello);
    });
    ASSERT_TRUE(Drop(form.get(), {WritePicture(dir / "a.png"), WritePicture(dir / "b.png"),
                                  WritePicture(dir / "c.png")}));
    BatchWindow& w = *Window();
    QStringList lines;
    QTimer watch;
    // The line changes and vanishes while the run goes on, so it is read every 10 milliseconds and
    // each distinct text is kept. The timer fires inside the waiting of RunToEnd.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!w.Label_pace->text().isEmpty() && !lines.contains(w.Label_pace->text())) {
            lines << w.Label_pace->text();
        }
    });
    watch.start(10);
    ASSERT_TRUE(RunToEnd(w));
    // One refusal takes the configured 2 requests a second down to 1.5, and the line names the
    // pause, the cause and the new rate.
    EXPECT_THAT(lines,
                Contains(QStringLiteral("请求过快（错误18），0.5 秒后重试，限速降为每秒 1.5 次")));
    // Only the beginning is compared, because the rate in the text changes during the run.
    EXPECT_THAT(lines.join('|').toStdString(), HasSubstr("按账户限速等待（每秒"));
    EXPECT_TRUE(w.Label_pace->text().isEmpty());  // gone with the run
    EXPECT_THAT(Column(w, 1), Each(QStringLiteral("完成")));
}

// Without a token the run obtains one with the keys. When Token.ini cannot keep it, it still
// serves the run, a refused token is renewed all the same, and the window says so once.
TEST_F(BatchWindowTest, ATokenThatCannotBeCachedStillServesTheRunAndIsToldOnce) {
    pause = 0;
    // A folder of that name cannot be opened for writing as a file, so storing the token fails.
    fs::create_directory(dir / "Token.ini");
    std::atomic<int> tokens{0};
    server.SetResponder([&](const pvtest::ReceivedRequest& request) {
        if (request.path == "/oauth/2.0/token") {
            // Numbering the tokens lets the responder refuse the first and accept the second, and
            // lets the test see which one is in use at the end.
            return Answer(200, R"({"access_token":"24.t)" + std::to_string(++tokens) +
                                   R"(","expires_in":2592000})");
        }
        if (request.target.ends_with("access_token=24.t1")) {
            return Answer(200, R"({"error_code":110,"error_msg":"Access token invalid"})");
        }
        return Answer(200, kHello);
    });
    form->Edit_tok->clear();
    form->Edit_Api_Key->setText("key");
    form->Edit_Secret_Key->setText("secret");
    ASSERT_TRUE(
        Drop(form.get(), {WritePicture(dir / "in" / "a.png"), WritePicture(dir / "in" / "b.png")}));
    BatchWindow& w = *Window();

    ASSERT_TRUE(RunToEnd(w));

    // One token to begin with and one renewal. Both items share the renewed token instead of each
    // fetching its own.
    EXPECT_EQ(tokens.load(), 2);
    EXPECT_THAT(Column(w, 1), Each(QStringLiteral("完成")));
    // Two tokens could not be stored, yet the complaint appears once, before the closing message.
    EXPECT_EQ(recorder.Briefs(),
              (std::vector<std::string>{"plain:Unable to write to " + (dir / "Token.ini").string(),
                                        "msgbox:    批量识别结束：完成 2，失败 0，跳过 0。"}));
    EXPECT_EQ(form->Edit_tok->text(), "24.t2");
    // The failed attempts must not have replaced or removed what stood in the way.
    EXPECT_TRUE(fs::is_directory(dir / "Token.ini"));
}

// Starts from an empty window, and adds inputs by the file dialog, the folder dialog and a drop.
// The output folder follows the first input until the user picks another.
TEST_F(BatchWindowTest, FilesAndFoldersAddedInTheWindow) {
    const fs::path a = WritePicture(dir / "in" / "a.png");
    const fs::path b = WritePicture(dir / "in" / "sub" / "b.png");
    const fs::path c = WritePicture(dir / "more" / "c.png");
    form->Button_batch->click();
    BatchWindow& w = *Window();
    EXPECT_EQ(w.Table_items->rowCount(), 0);
    EXPECT_TRUE(w.Edit_out->text().isEmpty());

    pv::SetOpenFilesAnswer([&](const QString&) { return QStringList{Q(a)}; });
    w.Button_addFiles->click();
    // Captured by reference, so the same callback later answers the question for the output folder
    // with another path.
    std::optional<QString> folder = Q(dir / "in");
    pv::SetFolderAnswer([&](const QString&) { return folder; });
    w.Button_addFolder->click();  // a.png again, and sub/b.png
    EXPECT_TRUE(Drop(&w, {c}));
    // A file found through a folder is listed by its path below that folder, which keeps sub/b.png
    // apart; a file added directly shows its bare name. a.png appears once although it was added
    // twice.
    EXPECT_EQ(Column(w, 0), QStringList({"a.png", "sub/b.png", "c.png"}));
    EXPECT_EQ(w.Edit_out->text(), Q(dir / "in" / "识别结果"));

    folder = Q(dir / "answers");
    w.Button_changeOut->click();
    EXPECT_EQ(w.Edit_out->text(), Q(dir / "answers"));
    ASSERT_TRUE(RunToEnd(w));
    // The output mirrors the subfolder, and "sub" itself is in the list because FilesIn reports
    // folders as well.
    EXPECT_THAT(FilesIn(dir / "answers"),
                ElementsAre("a.png.json", "a.png.txt", "c.png.json", "c.png.txt", "sub",
                            "sub/b.png.json", "sub/b.png.txt"));
    // TearDown does not empty this one, and the callback refers to a local variable of this test.
    pv::SetFolderAnswer({});
}

TEST_F(BatchWindowTest, TheListFromTheKeyboard) {
    const fs::path in = dir / "in";
    ASSERT_TRUE(Drop(form.get(), {WritePicture(in / "a.png"), WritePicture(in / "b.png"),
                                  WritePicture(in / "c.png")}));
    BatchWindow& w = *Window();
    // The run comes first because Enter has an answer to open only on a row that is done.
    ASSERT_TRUE(RunToEnd(w));
    w.activateWindow();
    // Without an active window no widget has the focus, and the check on focusWidget would mean
    // nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTableWidget& list = *w.Table_items;

    // Tab leaves the list for the next control.
    list.setFocus();
    list.setCurrentCell(0, 0);
    QTest::keyClick(&list, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), &list);
    // A table widget would by default move to the next cell on Tab; the unchanged column shows
    // that the list does not.
    EXPECT_EQ(list.currentColumn(), 0);

    // Enter opens the current row's answer as a double-click does.
    form->Memo_out->clear();
    list.setFocus();
    list.setCurrentCell(1, 0);
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_EQ(form->Memo_out->toPlainText().toStdString(),
              pvtest::ReadFile(in / "识别结果" / "b.png.json"));

    // Delete removes the selected rows.
    list.clearSelection();
    list.selectRow(0);
    // Adds the third row to the selection, where selectRow would replace it. Rows 0 and 2 are not
    // adjacent, so deletion has to cope with indexes that shift.
    list.selectionModel()->select(list.model()->index(2, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(&list, Qt::Key_Delete);
    EXPECT_EQ(Column(w, 0), QStringList({"b.png"}));
    // The window's own list of items must shrink with the table, or later rows would point at the
    // wrong inputs.
    ASSERT_EQ(w.Items().size(), 1u);
    EXPECT_EQ(w.Items()[0].relative, "b.png");
    // The one message is the end of the run: deleting rows asks nothing.
    EXPECT_TRUE(recorder.Briefs().size() == 1) << ::testing::PrintToString(recorder.Briefs());
}

// During a run the rows it has finished may go; the others stay, and the run goes on.
TEST_F(BatchWindowTest, DeleteDuringARunKeepsWhatTheRunStillSends) {
    pause = 300;
    std::vector<fs::path> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(WritePicture(dir / "in" / ("p" + std::to_string(i) + ".png")));
    }
    ASSERT_TRUE(Drop(form.get(), files));
    BatchWindow& w = *Window();
    w.Button_start->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Column(w, 1).contains("完成"); }, 10000));
    // No events are processed between reading the states and pressing Delete, so no further row
    // can turn done in the meantime and kept is exactly what must remain.
    const QStringList states = Column(w, 1);
    QStringList kept;
    for (int row = 0; row < states.size(); ++row) {
        if (states[row] != "完成") {
            kept << w.Table_items->item(row, 0)->text();
        }
    }
    // If everything were done already, the test would not show that unfinished rows survive.
    ASSERT_FALSE(kept.isEmpty());
    w.Table_items->selectAll();
    // The whole list is selected, unfinished rows included; the window itself has to spare those.
    QTest::keyClick(w.Table_items, Qt::Key_Delete);
    EXPECT_EQ(Column(w, 0), kept);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Running(); }, 20000));
    EXPECT_EQ(Column(w, 0), kept);
    EXPECT_THAT(Column(w, 1), Each(QStringLiteral("完成")));
    EXPECT_EQ(w.Items().size(), static_cast<std::size_t>(kept.size()));
    // The total counts the rows that are left: with one of six removed, the bar ends at 5/5.
    EXPECT_EQ(w.ProgressBar->text(), QStringLiteral("已完成 %1/%1").arg(kept.size()));
}

// An answer opened in the main window brings its picture along, as a run of its own would:
// the picture box, "查看图片" and the folder Ctrl+S proposes.
TEST_F(BatchWindowTest, AnOpenedAnswerBringsItsPicture) {
    const fs::path in = dir / "in";
    const fs::path picture = WritePicture(in / "a.png");
    const fs::path pdf = WritePdf(in / "doc.pdf", 1);
    ASSERT_TRUE(Drop(form.get(), {picture, pdf}));
    BatchWindow& w = *Window();
    ASSERT_TRUE(RunToEnd(w));
    // An earlier picture of the main window's own, elsewhere.
    const fs::path earlier = WritePicture(dir / "elsewhere" / "x.png");
    // Gives the main window a picture from another folder, so that a path left over from it would
    // show in the checks below.
    form->TakePictureFile(Q(earlier));

    std::optional<QString> proposed;
    pv::SetSaveFileAnswer([&](const QString& suggested) {
        proposed = suggested;
        // Answers as a cancelled dialog does: the proposed path is noted and nothing is saved.
        return std::nullopt;
    });
    struct Case {
        int row;
        QString shown;
        std::string answerFile;
    };
    const Case cases[] = {
        {0, Q(picture), "a.png.json"},
        {1, Q(pdf) + " 第1页", "doc.pdf.p1.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        DoubleClick(w, c.row);
        EXPECT_EQ(form->Memo_out->toPlainText().toStdString(),
                  pvtest::ReadFile(in / "识别结果" / c.answerFile));
        // Only the beginning is compared; the box may say more after the path.
        EXPECT_THAT(form->Edit_image->text().toStdString(),
                    testing::StartsWith(c.shown.toStdString()));
        EXPECT_FALSE(form->Fstr_TYWZ.empty());
        // The picture's parameter can be recomputed from its file and compared. For the PDF page
        // it is enough that there is one.
        if (c.row == 0) {
            EXPECT_EQ(form->Fstr_TYWZ,
                      pv::MakeImageParameter(picture, pv::kImageParameterLimit).value_or(""));
        }

        form->Action_showPictureExecute(form.get());
        const auto* shown = form->findChild<pv::ResultPictureWindow*>();
        ASSERT_NE(shown, nullptr);
        ASSERT_NE(shown->Run(), nullptr);
        // The picture window must hold the picture and the answer of the same row, not one of them
        // from an earlier case.
        EXPECT_EQ(shown->Run()->imageParameter, form->Fstr_TYWZ);
        EXPECT_EQ(shown->Run()->answer, pvtest::ReadFile(in / "识别结果" / c.answerFile));

        // Cleared for each case, so that the second cannot pass on the path proposed in the first.
        proposed.reset();
        form->Action_saveResultExecute(form.get());
        ASSERT_TRUE(proposed.has_value());
        EXPECT_EQ(QFileInfo(*proposed).absolutePath(), Q(in));
    }
    // Its callback refers to a local variable, and TearDown does not empty this one either.
    pv::SetSaveFileAnswer({});
    EXPECT_EQ(recorder.Briefs().size(), 1u) << ::testing::PrintToString(recorder.Briefs());
}

}  // namespace
