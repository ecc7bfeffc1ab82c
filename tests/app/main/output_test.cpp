// Getting the answer out: the output box's menu entries, copying the recognised text and
// saving the answer from the keyboard, copying and saving a table answer's tables, and a run
// from the keyboard.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/SaveDialogSeam.h"
#include "batch/BatchItems.h"
#include "platform/Json.h"
#include "support/GuiTestMain.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"
#include "support/XlsxReader.h"

namespace {

namespace fs = std::filesystem;

const std::string kLines = R"({"log_id":8416385800509612722,"words_result_num":2,)"
                           R"("words_result":[{"words":"TSINGTAO"},{"words":"青島啤酒"}]})";
const std::string kError = R"({"log_id":1,"error_code":110,"error_msg":"Access token invalid"})";
// A table: a title above, "品名" over two columns, then a row of two cells.
const std::string kTable =
    R"({"log_id":1,"forms_result_num":1,"forms_result":[{)"
    R"("header":[{"words":"清单"}],"footer":[],"body":[)"
    R"({"row":0,"column":[0,1],"words":"品名"},)"
    R"({"row":1,"column":0,"words":"笔"},{"row":1,"column":1,"words":"2"}]}]})";

class Output : public ::testing::Test {
protected:
    void SetUp() override {
        form = pvtest::MakeForm(dir.path());
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        // Keys go to a control that is not the output box: they work anywhere in the window.
        form->Edit_url->setFocus();
        QGuiApplication::clipboard()->setText("before");
        pv::SetSaveFileAnswer([this](const QString& suggested) {
            suggestions.push_back(suggested);
            return answer;
        });
    }
    void TearDown() override { pv::SetSaveFileAnswer({}); }

    // The box as a run leaves it: the answer's display form.
    void Show(const std::string& answer) {
        form->Memo_out->setPlainText(QString::fromStdString(json::FormatText(answer)));
    }
    void Keys(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
    static QString Clipboard() { return QGuiApplication::clipboard()->text(); }
    static QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

    pvtest::TempDir dir;
    pvtest::MessageRecorder messages;
    std::unique_ptr<TForm1> form;
    std::optional<QString> answer;
    std::vector<QString> suggestions;
};

QAction* Entry(const QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions()) {
        if (a->text() == text) {
            return a;
        }
    }
    return nullptr;
}

TEST_F(Output, MenuEntriesFollowWhatTheBoxHolds) {
    struct Case {
        const char* what;
        QString box;
        bool copy;
        bool save;
        bool table;  // copy and save the tables
    };
    const Case cases[] = {
        {"recognised lines", QString::fromStdString(json::FormatText(kLines)), true, true, false},
        {"error answer", QString::fromStdString(json::FormatText(kError)), false, true, false},
        {"not JSON", "第1行第1列:当前内容不是有效的JSON字符串。", false, true, false},
        {"empty", "", false, false, false},
        {"a table", QString::fromStdString(json::FormatText(kTable)), true, true, true},
    };
    for (const Case& c : cases) {
        form->Memo_out->setPlainText(c.box);
        const std::unique_ptr<QMenu> menu = form->OutputMenu();
        QAction* copy = Entry(*menu, "复制识别文字");
        QAction* save = Entry(*menu, "保存结果…");
        ASSERT_TRUE(copy && save) << c.what;
        EXPECT_EQ(copy->isEnabled(), c.copy) << c.what;
        EXPECT_EQ(save->isEnabled(), c.save) << c.what;
        QAction* copyTable = Entry(*menu, "复制表格");
        QAction* saveTable = Entry(*menu, "保存表格…");
        ASSERT_TRUE(copyTable && saveTable) << c.what;
        EXPECT_EQ(copyTable->isEnabled(), c.table) << c.what;
        EXPECT_EQ(saveTable->isEnabled(), c.table) << c.what;
        // Beside the box's usual entries, after a separator.
        const std::unique_ptr<QMenu> usual(form->Memo_out->createStandardContextMenu());
        EXPECT_EQ(menu->actions().size(), usual->actions().size() + 8) << c.what;
        EXPECT_EQ(copy->shortcut(), QKeySequence("Ctrl+Shift+C"));
        EXPECT_EQ(save->shortcut(), QKeySequence("Ctrl+S"));
    }

    Show(kLines);
    const std::unique_ptr<QMenu> menu = form->OutputMenu();
    Entry(*menu, "复制识别文字")->trigger();
    EXPECT_EQ(Clipboard(), "TSINGTAO\n青島啤酒");
}

TEST_F(Output, CtrlShiftCCopiesTheRecognisedTextOrNothing) {
    Show(kError);
    Keys(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Clipboard(), "before");

    Show(kLines);
    Keys(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Clipboard(), "TSINGTAO\n青島啤酒");
    EXPECT_TRUE(messages.Briefs().empty());
}

TEST_F(Output, CtrlSSavesTheBoxNextToThePictureAndReplacesAFile) {
    fs::create_directory(dir / "pictures");
    form->Edit_image->setText(Q(dir / "pictures" / "a.png"));
    Show(kLines);
    const fs::path target = dir.Write("pictures/answer.json", "an older answer, longer than this");
    answer = Q(target);

    Keys(Qt::Key_S, Qt::ControlModifier);

    ASSERT_EQ(suggestions.size(), 1u);
    const QRegularExpression name("^" + QRegularExpression::escape(Q(dir / "pictures")) +
                                  R"(/ocr-\d{8}-\d{6}\.json$)");
    EXPECT_TRUE(name.match(suggestions[0]).hasMatch()) << suggestions[0].toStdString();
    EXPECT_EQ(QString::fromUtf8(pvtest::ReadFile(target)), form->Memo_out->toPlainText());
    EXPECT_NE(pvtest::ReadFile(target).find("青島啤酒"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "pictures"), fs::directory_iterator()),
              1);  // no temporary file left
    EXPECT_TRUE(messages.Briefs().empty());
}

TEST_F(Output, SavingWithoutAPictureCancelledOrFailing) {
    Show(kLines);

    // No picture file, none at all or a pasted one, in a working directory that is not the
    // home folder: the home folder is proposed; a cancel writes nothing.
    const QString workingDir = QDir::currentPath();
    QDir::setCurrent(Q(dir.path()));
    answer = std::nullopt;
    for (const QString& shown : {QString(), QString("剪贴板图片 40×30 (已缩小 20×15)")}) {
        form->Edit_image->setText(shown);
        Keys(Qt::Key_S, Qt::ControlModifier);
        ASSERT_FALSE(suggestions.empty());
        EXPECT_EQ(QFileInfo(suggestions.back()).absolutePath(), QDir::homePath())
            << shown.toStdString();
    }
    QDir::setCurrent(workingDir);
    EXPECT_TRUE(messages.Briefs().empty());
    form->Edit_image->clear();
    suggestions.clear();

    // A folder that is not there: the INI files' message, in the plain box.
    const fs::path missing = dir / "gone" / "a.json";
    answer = Q(missing);
    Keys(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(messages.Briefs(),
              (std::vector<std::string>{"plain:Unable to write to " + missing.string()}));
    EXPECT_FALSE(fs::exists(dir / "gone"));

    // An empty box has nothing to save: no dialog.
    form->Memo_out->clear();
    Keys(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(suggestions.size(), 1u);
}

TEST_F(Output, TablesToTheClipboardAsTextAndHtml) {
    Show(kTable);
    const std::unique_ptr<QMenu> menu = form->OutputMenu();
    Entry(*menu, "复制表格")->trigger();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), "清单\n品名\t\n笔\t2\n");
    EXPECT_TRUE(copied->html().contains("<tr><td colspan=\"2\">品名</td></tr>"))
        << copied->html().toStdString();
    EXPECT_TRUE(messages.Briefs().empty());
}

TEST_F(Output, TablesSavedAsAWorkbookOrCsvByTheNameChosen) {
    fs::create_directory(dir / "pictures");
    form->Edit_image->setText(Q(dir / "pictures" / "form.png"));
    Show(kTable);

    answer = Q(dir / "pictures" / "t.xlsx");
    Entry(*form->OutputMenu(), "保存表格…")->trigger();
    ASSERT_EQ(suggestions.size(), 1u);
    const QRegularExpression name("^" + QRegularExpression::escape(Q(dir / "pictures")) +
                                  R"(/ocr-\d{8}-\d{6}\.xlsx$)");
    EXPECT_TRUE(name.match(suggestions[0]).hasMatch()) << suggestions[0].toStdString();
    const pvtest::XlsxSheet sheet = pvtest::ReadXlsxSheet(dir / "pictures" / "t.xlsx", 1);
    EXPECT_EQ(sheet.cells, (std::map<std::string, std::string>{
                               {"A1", "清单"}, {"A2", "品名"}, {"A3", "笔"}, {"B3", "2"}}));
    EXPECT_EQ(sheet.merged, std::vector<std::string>{"A2:B2"});

    answer = Q(dir / "pictures" / "t.CSV");
    Entry(*form->OutputMenu(), "保存表格…")->trigger();
    EXPECT_EQ(pvtest::ReadFile(dir / "pictures" / "t.CSV"),
              "\xEF\xBB\xBF清单\r\n品名,\r\n笔,2\r\n");

    // A folder that is not there: the reason in the plain box, nothing made.
    const fs::path missing = dir / "gone" / "t.xlsx";
    answer = Q(missing);
    Entry(*form->OutputMenu(), "保存表格…")->trigger();
    EXPECT_EQ(messages.Briefs(),
              (std::vector<std::string>{"plain:Unable to write to " + missing.string()}));
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

// The dialog's name follows the filter chosen, so that what is written and its name agree.
TEST_F(Output, TheTableDialogsNameFollowsTheFilterChosen) {
    const QString folder = Q(dir.path());
    const std::unique_ptr<QFileDialog> dialog =
        pv::MakeSaveFileDialog(form.get(), folder + "/ocr-1.xlsx", pv::TableFilter());
    EXPECT_EQ(dialog->defaultSuffix(), "xlsx");
    emit dialog->filterSelected("CSV (*.csv)");
    EXPECT_EQ(dialog->defaultSuffix(), "csv");
    EXPECT_EQ(dialog->selectedFiles(), QStringList{folder + "/ocr-1.csv"});
    emit dialog->filterSelected("Excel 工作簿 (*.xlsx)");
    EXPECT_EQ(dialog->selectedFiles(), QStringList{folder + "/ocr-1.xlsx"});
}

TEST_F(Output, CtrlReturnStartsARun) {
    // Without keys the run stops at its first check, before anything is sent.
    form->Memo_out->setPlainText("previous answer");
    Keys(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(messages.Briefs(),
              (std::vector<std::string>{"msgbox:    Api Key(应用公钥)为空！",
                                        "msgbox:    tok(Access Token)获取失败！"}));
}

// "复制为段落" copies the located lines joined; "保存为可搜索PDF…" saves the last run's picture
// with its answer's words over it, and is greyed without a picture.
TEST_F(Output, ParagraphsAndTheSearchablePdf) {
    const std::string located =
        R"({"log_id":1,"words_result_num":2,"words_result":[)"
        R"({"location":{"left":0,"top":0,"width":40,"height":10},"words":"合同编号"},)"
        R"({"location":{"left":0,"top":14,"width":20,"height":10},"words":"有限公司"}]})";
    Show(located);
    std::unique_ptr<QMenu> menu = form->OutputMenu();
    QAction* paragraphs = Entry(*menu, "复制为段落");
    QAction* pdf = Entry(*menu, "保存为可搜索PDF…");
    ASSERT_TRUE(paragraphs && pdf);
    EXPECT_FALSE(pdf->isEnabled());  // no run, no picture
    paragraphs->trigger();
    EXPECT_EQ(Clipboard(), "合同编号有限公司");

    QImage picture(48, 32, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const fs::path file = dir.path() / "scan.png";
    ASSERT_TRUE(picture.save(Q(file), "PNG"));
    pv::BatchItem item;
    item.input = file.string();
    item.file = file;
    item.relative = "scan.png";
    form->ShowBatchAnswer(item, QString::fromStdString(located));
    menu = form->OutputMenu();
    pdf = Entry(*menu, "保存为可搜索PDF…");
    ASSERT_TRUE(pdf->isEnabled());
    answer = Q(dir.path() / "scan.pdf");
    pdf->trigger();
    ASSERT_EQ(suggestions.size(), 1U);
    EXPECT_TRUE(suggestions[0].endsWith(".pdf")) << suggestions[0].toStdString();
    EXPECT_EQ(suggestions[0].left(suggestions[0].lastIndexOf('/')), Q(dir.path()));
    const std::string saved = pvtest::ReadFile(dir.path() / "scan.pdf");
    EXPECT_TRUE(saved.starts_with("%PDF-"));
    EXPECT_TRUE(messages.Briefs().empty());
}

}  // namespace
