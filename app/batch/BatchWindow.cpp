/*
 * Lets the user gather pictures, PDFs and folders, run recognition over them in one go and open
 * the answers. Row n of the table shows items_[n], and the two are grown and shrunk together. A
 * start checks the settings, builds the options and creates run_, whose events arrive on the
 * engine's threads, are copied into Progress values and queued to the window's thread. There
 * OnProgress updates rows and counters until the Finished event leads to OnFinished, which
 * destroys the run. Because finished rows may be removed during a run, runRows_ maps the run's
 * item numbers to the current rows.
 */
#include "app/batch/BatchWindow.h"

#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMimeData>
#include <QTableWidgetItem>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>
#include <string_view>
#include <utility>

#include "app/Application.h"
#include "app/BusyCursor.h"
#include "app/CallWaiter.h"
#include "app/ControlText.h"
#include "app/FileDialogSeam.h"
#include "app/batch/BatchSeams.h"
#include "batch/BatchItems.h"
#include "batch/BatchOptionCheck.h"
#include "dialog/Messages.h"
#include "image/PdfPages.h"
#include "image/PictureEncoding.h"
#include "platform/Settings.h"
#include "token/ValidToken.h"

namespace fs = std::filesystem;

namespace {

const QString kCancelled = QStringLiteral("已取消");
// After a row's result: a table file was asked for and the answer holds no table.
const QString kNoTable = QStringLiteral("，无表格");
constexpr int kFileColumn = 0;
constexpr int kStateColumn = 1;
constexpr int kResultColumn = 2;

void Tell(const QString& msg) {
    ShowMsgBox(kPromptTitle, msg, TBtnMsgBox::MyError);
}

QString FromUtf8(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Goes through QFile's own file name encoding, and QPath goes back the same way, so a name keeps
// the bytes Qt uses for it on disk.
fs::path FsPath(const QString& path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

QString QPath(const fs::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

// The lines of recognised text, as "复制识别文字" gives them.
int CountLines(std::string_view text) {
    // A line is counted at its first character after a break, so "\r\n" is one break and empty
    // lines add nothing: "a\r\n\r\nb" gives 2.
    int lines = 0;
    bool inLine = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            inLine = false;
        } else if (!inLine) {
            inLine = true;
            ++lines;
        }
    }
    return lines;
}

// The name shown for an item: its path under the output folder, a PDF page by its number.
QString ShownName(const pv::BatchItem& item) {
    if (item.source != pv::BatchItem::Source::PdfPage) {
        return QPath(item.relative);
    }
    // For a PDF page, relative ends in ".p" and the page number. The cut is by the length of that
    // ending: "scan.pdf.p12" with page 12 loses four characters and is shown as "scan.pdf 第12页".
    QString name = QPath(item.relative);
    name.chop(QStringLiteral(".p%1").arg(item.page).size());
    return QStringLiteral("%1 第%2页").arg(name).arg(item.page);
}

// Gives at most two units and drops the rest: 59 is "59 秒", 125 is "2 分 5 秒" and 7325 is "2 小时 2
// 分", its last 5 seconds left out.
QString Duration(qint64 seconds) {
    if (seconds < 60) {
        return QStringLiteral("%1 秒").arg(seconds);
    }
    if (seconds < 3600) {
        return QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
    }
    return QStringLiteral("%1 小时 %2 分").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

// Three significant digits without trailing zeros: 2.0 is "2", 0.3333 is "0.333".
QString Qps(double qps) {
    return QString::number(qps, 'g', 3);
}

const QString kNoIdCardSide = QStringLiteral("请选择身份证正反面！");

// The engine's reason for a row or a stop, in the window's words; its detail (the service's
// message, the system's reason) as it came.
QString Reason(const pv::BatchProblem& problem) {
    using R = pv::BatchReason;
    const QString detail = FromUtf8(problem.detail);
    const QString path = QPath(problem.path);
    // Adds the detail in brackets, or leaves the words bare when there is none, so no empty
    // brackets appear.
    auto with = [&detail](const QString& words) {
        return detail.isEmpty() ? words : QStringLiteral("%1（%2）").arg(words, detail);
    };
    // Without a default case the compiler can warn when a new reason has no words here. A value
    // outside the cases falls through to the bare detail at the end.
    switch (problem.reason) {
        case R::None:
            return {};
        case R::NoSuchInput:
            return QStringLiteral("文件不存在");
        case R::NotAPicture:
            return QStringLiteral("不是JPEG、PNG、BMP或PDF文件");
        case R::LinkOutside:
            return QStringLiteral("链接指向文件夹之外");
        case R::Unreadable:
            return with(QStringLiteral("无法读取 %1").arg(path));
        case R::PdfUnreadable:
            return QStringLiteral("不是可读的PDF文件");
        case R::PdfLocked:
            return QStringLiteral("PDF文件有密码保护");
        case R::PdfNoPages:
            return QStringLiteral("PDF文件没有页面");
        case R::PictureUnreadable:
            return QStringLiteral("无法读取图片");  // the reader's detail is English
        case R::PictureTooLarge:
            return QStringLiteral("图片无法缩小到服务的大小限制以内");
        case R::PdfPageUndrawable:
            return QStringLiteral("页面无法绘制");
        case R::NoUrl:
            return QStringLiteral("该识别类型不支持图片URL");
        case R::NoIdCardSide:
            return kNoIdCardSide;
        case R::ErrorAnswer:
            return QStringLiteral("%1 (%2)").arg(detail).arg(problem.code);
        case R::EmptyAnswer:
            return QStringLiteral("文字识别失败！");
        case R::NotJson:
            return with(QStringLiteral("返回结果不是JSON"));
        case R::NotAnAnswer:
            return QStringLiteral("返回结果不是JSON对象");
        case R::HttpStatus:
            return detail;
        case R::NoConnection:
            return with(QStringLiteral("连接失败"));
        case R::WriteFailed:
            return with(QStringLiteral("无法写入 %1").arg(path));
        case R::OutputFolder:
            return with(QStringLiteral("无法写入输出文件夹 %1").arg(path));
        case R::FolderInUse:
            return QStringLiteral("另一个批量识别正在使用输出文件夹 %1").arg(path);
        case R::PdfNotMade:
            return with(QStringLiteral("无法生成可搜索PDF %1").arg(path));
        case R::UrlNoPage:
            return QStringLiteral("图片来自网址，不生成PDF页面");
        case R::Cancelled:
            return kCancelled;
        case R::NoToken:
            return QStringLiteral("tok(Access Token)获取失败");
    }
    return detail;
}

// Why a run cannot start with these inputs, in the window's words; empty when it can.
QString WhyNoRun(const pv::RequestKind& kind, const BatchSetup& setup, const QString& out) {
    // The kind's own options are checked first, then the folder, then the keys; the first gap
    // found is the one told. The result doubles as the yes or no, so each refusal must return a
    // text that is not empty.
    if (const pv::BatchReason why = pv::CheckBatchOptions(kind, setup.values);
        why != pv::BatchReason::None) {
        return QStringLiteral("    ") + Reason({why});
    }
    if (out.isEmpty()) {
        return QStringLiteral("    请选择输出文件夹！");
    }
    // The main window's token; without one, its keys obtain one on the run's thread.
    if (setup.token.empty() && setup.apiKey.empty()) {
        return QStringLiteral("    Api Key(应用公钥)为空！");
    }
    if (setup.token.empty() && setup.secretKey.empty()) {
        return QStringLiteral("    Secret Key(密钥)为空！");
    }
    return {};
}

// Reads in binary mode, so line ends and UTF-8 bytes arrive as stored. Throws when the file cannot
// be opened; its caller, Table_itemsDblClick, is run inside pv::Guarded.
std::string ReadWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Cannot open " + file.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

namespace pv {

// All or nothing: one URL that is not a local file makes the whole drag unusable. An empty list
// therefore means "refuse", and null data gives the same.
QStringList DraggedLocalPaths(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls()) {
        return {};
    }
    QStringList paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) {
            return {};
        }
        paths << url.toLocalFile();
    }
    return paths;
}

// Tells a drop for the batch window from a single picture: "a.png" alone is false, while "a.pdf",
// a folder, or "a.png" with "b.txt" is true. An empty list fails the readable test, so front()
// below has an element to return.
bool IsBatchDrop(const QStringList& paths) {
    // At least one thing the batch can read; the others get a row that says why not.
    const bool readable = std::ranges::any_of(paths, [](const QString& path) {
        const fs::path file = FsPath(path);
        return QFileInfo(path).isDir() || IsPdfFileName(file) || IsPictureFileName(file);
    });
    if (!readable) {
        return false;
    }
    return paths.size() > 1 || QFileInfo(paths.front()).isDir() ||
           IsPdfFileName(FsPath(paths.front()));
}

}  // namespace pv

// setup is kept as a function and called again when the current settings are needed, so changes
// made elsewhere are seen. It must already work here, because SetRunning(false) reaches ShowKind,
// which calls it. Qt::Window makes this a window of its own although it has a parent.
BatchWindow::BatchWindow(QWidget* parent, std::function<BatchSetup()> setup)
    : QWidget(parent, Qt::Window), setup_(std::move(setup)) {
    setupUi(this);
    // Drops anywhere on the window add inputs; the output box takes none of its own.
    setAcceptDrops(true);
    Edit_out->setAcceptDrops(false);
    QHeaderView* header = Table_items->horizontalHeader();
    header->resizeSection(kFileColumn, 250);
    header->resizeSection(kStateColumn, 64);
    Table_items->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);

    // Ties a button to a member function, run inside pv::Guarded because Qt does not support
    // exceptions leaving a slot.
    auto wire = [this](QPushButton* button, void (BatchWindow::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { pv::Guarded([&] { (this->*handler)(); }); });
    };
    wire(Button_start, &BatchWindow::Button_startClick);
    wire(Button_cancel, &BatchWindow::Button_cancelClick);
    wire(Button_addFiles, &BatchWindow::Button_addFilesClick);
    wire(Button_addFolder, &BatchWindow::Button_addFolderClick);
    wire(Button_changeOut, &BatchWindow::Button_changeOutClick);
    wire(Button_openOut, &BatchWindow::Button_openOutClick);
    connect(Table_items, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { pv::Guarded([&] { Table_itemsDblClick(row); }); });
    // Key presses go to the table while it has the focus; the filter lets eventFilter see Enter
    // and Delete before the table does.
    Table_items->installEventFilter(this);

    // Clears the note about a wait once its time is up. ShowWaiting restarts it with each new
    // note.
    paceLine_.setSingleShot(true);
    connect(&paceLine_, &QTimer::timeout, Label_pace, &QLabel::clear);
    SetRunning(false);
    UpdateProgress();
}

BatchWindow::~BatchWindow() {
    // Cancels and waits for the engine's threads while this window can still take (and
    // drop) the events they queue.
    run_.reset();
}

// False means refused because a run is under way. An empty list, as after a cancelled dialog, is a
// success that changes nothing.
bool BatchWindow::AddInputs(const QStringList& paths) {
    if (Running()) {
        Tell(QStringLiteral("    批量识别正在进行，请在结束后再添加！"));
        return false;
    }
    if (paths.isEmpty()) {
        return true;
    }
    std::vector<std::string> inputs;
    inputs.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) {
        inputs.push_back(FsPath(QDir::cleanPath(path)).string());
    }
    std::vector<pv::BatchItem> listed;
    {
        const pv::BusyCursor busy;  // PDFs are opened to count their pages
        listed = pv::ListBatchItems(inputs);
    }

    // The new rows start at the old size: with 3 items listed and 2 added, rows 3 and 4 are made.
    // Earlier items must keep their places, or rows and items_ would no longer match.
    const std::size_t firstAdded = items_.size();
    pv::AppendBatchItems(items_, std::move(listed));
    for (std::size_t index = firstAdded; index < items_.size(); ++index) {
        const pv::BatchItem& item = items_[index];
        const int row = Table_items->rowCount();
        Table_items->insertRow(row);
        auto* file = new QTableWidgetItem(ShownName(item));
        file->setToolTip(QPath(item.file));
        Table_items->setItem(row, kFileColumn, file);
        // The state and result cells are made empty at once, because SetRow writes through item()
        // without a null check. The table takes ownership of the cells.
        Table_items->setItem(row, kStateColumn, new QTableWidgetItem);
        Table_items->setItem(row, kResultColumn, new QTableWidgetItem);
        if (!item.problem.Has()) {
            SetRow(index, batch_state::kWaiting, {});
        } else {
            // A bad input is listed too, failed from the start with its reason; StartRun leaves
            // such a row as it is.
            SetRow(index, batch_state::kFailed, Reason(item.problem));
        }
    }

    // By default the answers go to "识别结果" beside the first input.
    if (!outChosen_ && Edit_out->text().isEmpty()) {
        // Cleaning the path first drops a trailing slash. "/home/u/scan/" becomes "/home/u/scan",
        // whose absolutePath is "/home/u", so the answers go beside the folder; with the slash
        // kept they would go inside it.
        const QFileInfo first(QDir::cleanPath(paths.front()));
        Edit_out->setText(QDir(first.absolutePath()).filePath(QStringLiteral("识别结果")));
    }
    UpdateProgress();
    return true;
}

// The state text is also read back as data: OnFinished, RemoveSelectedRows and Table_itemsDblClick
// compare it with the batch_state constants, so a row must hold one of those exactly. The tooltip
// repeats the result for texts wider than the column.
void BatchWindow::SetRow(std::size_t row, const QString& state, const QString& result) {
    const int r = static_cast<int>(row);
    Table_items->item(r, kStateColumn)->setText(state);
    QTableWidgetItem* cell = Table_items->item(r, kResultColumn);
    cell->setText(result);
    cell->setToolTip(result);
}

// Sets what can be clicked and does not change what Running() answers. Call it after run_ has been
// made or reset, since ShowKind at its end asks Running() which kind to show.
void BatchWindow::SetRunning(bool running) {
    Button_start->setEnabled(!running);
    Button_cancel->setEnabled(running);
    Button_addFiles->setEnabled(!running);
    Button_addFolder->setEnabled(!running);
    Button_changeOut->setEnabled(!running);
    ComboBox_tables->setEnabled(!running);
    CheckBox_searchablePdf->setEnabled(!running);
    ShowKind();
}

// A run keeps the name it started with, which may be that of the located kind chosen for
// searchable PDFs rather than the one the settings give.
void BatchWindow::ShowKind() {
    const QString kind = Running() ? runKind_ : setup_().kindName;
    Label_kind->setText(QStringLiteral("识别类型：%1").arg(kind));
}

void BatchWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The kind shown follows the main window's until a run takes it.
    if (event->type() == QEvent::ActivationChange && !Running()) {
        ShowKind();
    }
}

void BatchWindow::Button_startClick() {
    if (Running()) {
        return;
    }
    if (items_.empty()) {
        Tell(QStringLiteral("    请先添加要识别的文件！"));
        return;
    }
    // Taken once, so that the checks and the run work from the same values.
    const BatchSetup setup = setup_();
    const pv::RequestKind* kind = pv::FindRequestKind(setup.kindName.toStdString());
    if (kind == nullptr) {
        return;
    }
    // A searchable PDF needs the lines' places: the kind that locates them is asked instead,
    // and named as the run's.
    if (CheckBox_searchablePdf->isChecked()) {
        // The swap comes before WhyNoRun, so the options are checked against the kind that will
        // really be asked.
        kind = &pv::LocatedKind(*kind);
    }
    const QString out = TrimmedText(Edit_out->text());
    if (const QString why = WhyNoRun(*kind, setup, out); !why.isEmpty()) {
        Tell(why);
        return;
    }
    StartRun(QString::fromUtf8(kind->displayName.data(),
                               static_cast<qsizetype>(kind->displayName.size())),
             RunOptions(*kind, setup, out));
}

pv::BatchOptions BatchWindow::RunOptions(const pv::RequestKind& kind, const BatchSetup& setup,
                                         const QString& out) {
    pv::BatchOptions options;
    // A pointer, not a copy: the kind must outlive the run. It comes from FindRequestKind or
    // LocatedKind, not from a local value of this window.
    options.kind = &kind;
    options.values = setup.values;
    options.outDir = FsPath(out);
    // The list's order: none, a workbook, CSV.
    constexpr pv::TableFile kTableFiles[] = {pv::TableFile::None, pv::TableFile::Xlsx,
                                             pv::TableFile::Csv};
    const int table = ComboBox_tables->currentIndex();
    // currentIndex() is -1 when nothing is selected. That, 0 and an index past the array all give
    // None; 1 gives Xlsx and 2 gives Csv.
    options.tables = table > 0 && table < static_cast<int>(std::size(kTableFiles))
                         ? kTableFiles[table]
                         : pv::TableFile::None;
    options.searchablePdfs = CheckBox_searchablePdf->isChecked();
    // The service settings and the rate are read at each start, so a change to them counts from
    // the next run.
    options.service = pv::ReadServiceSettings(setup.programDir);
    options.qps = pv::ReadConfiguredQps(setup.programDir);
    options.limits = setup.ocrLimits;
    options.token = setup.token;
    // Must follow the line that sets options.service, because the renewal builds its TokenSource
    // from it.
    SetTokenRenewal(options, setup);
    return options;
}

// Gives the run a function that obtains a token and reports what it learned to the window. The
// function may be called off the window's thread, so its signals and messages are queued. Its two
// flags sit behind shared pointers because std::function needs a copyable target and std::atomic
// is not copyable; the copies then share one state.
void BatchWindow::SetTokenRenewal(pv::BatchOptions& options, const BatchSetup& setup) {
    const std::string& apiKey = setup.apiKey;
    const std::string& secretKey = setup.secretKey;
    const fs::path& programDir = setup.programDir;
    // The first token of a run that began without one may come from the cache; a renewal
    // follows a refusal, so it asks for a new one. A token that Token.ini cannot keep is
    // still used, and said once a run.
    options.renewToken =
        [this, source = token::TokenSource{programDir, options.service, apiKey, secretKey},
         limits = setup.tokenLimits,
         cacheFirst = std::make_shared<std::atomic<bool>>(setup.token.empty()),
         told = std::make_shared<std::atomic<bool>>(false)](https::Cancellation& cancel) {
            // exchange(false) lets one call at most see true. A run begun without a token asks
            // ReuseFirst on the first call and AskNew afterwards; a run begun with one asks AskNew
            // from the first call.
            const token::TokenResult got = token::ValidToken(
                source,
                cacheFirst->exchange(false) ? token::CacheUse::ReuseFirst : token::CacheUse::AskNew,
                limits, &cancel);
            // The flag is touched after the error test, so a renewal that was cached without
            // trouble does not use up the one message.
            if (!got.cacheError.empty() && !told->exchange(true)) {
                QMetaObject::invokeMethod(
                    this,
                    [why = got.cacheError] {
                        pv::Guarded([&] { pv::ShowPlainMessage(FromUtf8(why)); });
                    },
                    Qt::QueuedConnection);
            }
            // Emitted for a token from the cache as well as for a new one, so the receiver can
            // take over whichever the run now uses.
            if (!got.token.empty()) {
                QMetaObject::invokeMethod(
                    this, [this, fresh = got.token] { emit TokenObtained(FromUtf8(fresh)); },
                    Qt::QueuedConnection);
            }
            // A cached token proves nothing about the keys now set; one issued by the service
            // does. The keys sent along are those captured at the start, even if others have been
            // entered since.
            if (got.from == token::TokenResult::From::Service) {
                QMetaObject::invokeMethod(
                    this,
                    [this, api = source.apiKey, secret = source.secretKey] {
                        emit KeysProven(FromUtf8(api), FromUtf8(secret));
                    },
                    Qt::QueuedConnection);
            }
            return got.token;
        };
}

pv::BatchListener BatchWindow::ProgressListener() {
    // On the engine's threads: copy what the rows need and queue it to this thread.
    return [this](const pv::BatchEvent& event) {
        Progress progress;
        progress.type = event.type;
        progress.item = event.item;
        progress.attempt = event.attempt;
        // A cancelled item gets the window's word for it, whatever problem the event carries.
        progress.error =
            event.stop == pv::BatchStop::Cancelled ? kCancelled : Reason(event.problem);
        // Counted here, so the recognised text itself is not copied into the queue.
        progress.lines = CountLines(event.text);
        progress.noTable = event.noTable;
        progress.waitMs = static_cast<long>(event.wait.count());
        progress.reason = event.reason;
        progress.qps = event.qps;
        progress.summary = event.summary;
        // Qt delivers calls queued to one object in the order they were posted, so a Finished
        // event posted last is handled after the rows' own events.
        QMetaObject::invokeMethod(
            this,
            [this, progress = std::move(progress)] { pv::Guarded([&] { OnProgress(progress); }); },
            Qt::QueuedConnection);
    };
}

// Prepares the window's state before the engine starts, since the first event may be queued at
// once. Rows with a bad input keep their reason; the others lose the last run's result.
void BatchWindow::StartRun(const QString& kindName, pv::BatchOptions options) {
    for (std::size_t row = 0; row < items_.size(); ++row) {
        if (!items_[row].problem.Has()) {
            SetRow(row, batch_state::kWaiting, {});
        }
    }
    finished_ = 0;
    timed_ = 0;
    runRows_.resize(items_.size());
    // At the start item n is row n, so three items give 0, 1, 2. runRows_, sent_ and ended_ share
    // one size, which lets a single range check in OnProgress cover them.
    std::iota(runRows_.begin(), runRows_.end(), 0);
    sent_.assign(items_.size(), false);
    ended_.assign(items_.size(), false);
    // A folder where an answer goes: the item's answers take another name, shown in its row.
    pv::NameAroundFolders(items_, options.outDir);
    for (std::size_t row = 0; row < items_.size(); ++row) {
        Table_items->item(static_cast<int>(row), kFileColumn)->setText(ShownName(items_[row]));
    }
    // Copied before the options are moved into the run below. Double clicks look for answers here,
    // even if the output box is changed later.
    runOutDir_ = options.outDir;
    runKind_ = kindName;
    Label_pace->clear();
    clock_.start();
    run_ = std::make_unique<pv::BatchRun>(items_, std::move(options), ProgressListener());
    // Follows the creation of run_, so that ShowKind shows runKind_ and not the kind in the
    // settings.
    SetRunning(true);
    UpdateProgress();
    run_->Start();
}

void BatchWindow::Button_cancelClick() {
    if (Running()) {
        // This asks the run to stop; run_ stays until the Finished event arrives. The button is
        // disabled at once so that a second click does nothing.
        run_->Cancel();
        Button_cancel->setEnabled(false);
        Label_pace->setText(QStringLiteral("正在取消…"));
        // A pending timeout would otherwise clear the note just set.
        paceLine_.stop();
    }
}

void BatchWindow::OnProgress(const Progress& progress) {
    using Type = pv::BatchEvent::Type;
    // Handled ahead of the item check, because this event is about the run and not about one item.
    if (progress.type == Type::Finished) {
        OnFinished(progress.summary);
        return;
    }
    // Drops an event that arrives after the run is gone, and keeps the item number within the
    // run's vectors.
    if (!Running() || progress.item >= runRows_.size()) {
        return;
    }
    // A row removed during the run still counts in it, but shows nothing.
    const int row = RowOfRunItem(progress.item);
    const auto show = [this, row](const QString& state, const QString& result) {
        if (row >= 0) {
            SetRow(static_cast<std::size_t>(row), state, result);
        }
    };
    switch (progress.type) {
        case Type::Started:
            sent_[progress.item] = true;
            // A first attempt shows no text; attempt 2 shows "第2次发送".
            show(batch_state::kWorking, progress.attempt > 1
                                            ? QStringLiteral("第%1次发送").arg(progress.attempt)
                                            : QString());
            return;
        case Type::Done:
        case Type::Failed:
            if (progress.type == Type::Done) {
                show(batch_state::kDone, QStringLiteral("%1 行").arg(progress.lines) +
                                             (progress.noTable ? kNoTable : QString()));
            } else {
                show(batch_state::kFailed, progress.error);
            }
            Ended(progress.item);
            // The rate is of the items sent: a bad input fails at once, without a request.
            if (sent_[progress.item]) {
                ++timed_;
            }
            // Cases that break have ended an item and go on to UpdateProgress. Those that return
            // leave the counts as they were.
            break;
        case Type::Skipped:
            show(batch_state::kSkipped,
                 QStringLiteral("已有结果") + (progress.noTable ? kNoTable : QString()));
            Ended(progress.item);
            break;
        case Type::Stopped:
            // Sent but not finished: it waits for the next run.
            show(batch_state::kWaiting, progress.error);
            return;
        case Type::Waiting:
            ShowWaiting(progress);
            return;
        // Already handled at the top; listed so that the switch names this type too.
        case Type::Finished:
            return;
    }
    UpdateProgress();
}

void BatchWindow::ShowWaiting(const Progress& progress) {
    using Reason = pv::BatchEvent::WaitReason;
    // One decimal place: 1500 ms is shown as "1.5".
    const QString seconds = QString::number(static_cast<double>(progress.waitMs) / 1000.0, 'f', 1);
    QString line;
    switch (progress.reason) {
        case Reason::Pace:
            if (progress.waitMs < 200) {
                return;  // the even spread of the pace; no wait worth a line
            }
            line = QStringLiteral("按账户限速等待（每秒 %1 次）…").arg(Qps(progress.qps));
            break;
        case Reason::Backoff:
            line = QStringLiteral("请求过快（错误18），%1 秒后重试，限速降为每秒 %2 次")
                       .arg(seconds, Qps(progress.qps));
            break;
        case Reason::Retry:
            line = QStringLiteral("连接失败，%1 秒后重试").arg(seconds);
            break;
        case Reason::Token:
            line = QStringLiteral("Access Token失效，正在重新获取…");
            break;
    }
    Label_pace->setText(line);
    // The note stays as long as the wait, within bounds: 250 ms is raised to 800 so that it can be
    // read, 5000 stays, and 90000 is cut to 60000.
    paceLine_.start(static_cast<int>(std::clamp<long>(progress.waitMs, 800, 60000)));
}

// Gives -1 for a removed row as well as for a number outside the run, so callers need one test for
// both.
int BatchWindow::RowOfRunItem(std::size_t item) const {
    return item < runRows_.size() ? runRows_[item] : -1;
}

void BatchWindow::Ended(std::size_t item) {
    // Noted even for a removed row. RemoveSelectedRows uses the flag to decide whether a row has a
    // count to give back, which keeps finished_ equal to the run's items that have ended and are
    // still listed. A bad input's row can be removed before its Failed event: nothing is taken off
    // then, and nothing is added here later.
    ended_[item] = true;
    // The progress counts the rows listed: a removed row's end counts for nothing.
    if (RowOfRunItem(item) >= 0) {
        ++finished_;
    }
}

void BatchWindow::UpdateProgress() {
    // During a run, its items still listed.
    const std::size_t total = Running() ? static_cast<std::size_t>(std::ranges::count_if(
                                              runRows_, [](int row) { return row >= 0; }))
                                        : items_.size();
    // The maximum is at least 1, because QProgressBar shows a range of 0 to 0 as a busy indicator.
    ProgressBar->setRange(0, static_cast<int>(std::max<std::size_t>(total, 1)));
    ProgressBar->setValue(static_cast<int>(std::min(finished_, total)));
    ProgressBar->setFormat(QStringLiteral("已完成 %1/%2").arg(finished_).arg(total));

    // The clock is first started by StartRun, so before any run there is no time to show.
    if (!clock_.isValid()) {
        Label_rate->clear();
        return;
    }
    const double seconds = static_cast<double>(clock_.elapsed()) / 1000.0;
    if (!Running()) {
        Label_rate->setText(QStringLiteral("用时 %1").arg(Duration(std::llround(seconds))));
        return;
    }
    // Until an item that was sent has ended there is no rate, and the division for the time left
    // would be by zero.
    if (timed_ == 0 || seconds <= 0) {
        Label_rate->clear();
        return;
    }
    const double rate = static_cast<double>(timed_) / seconds;
    // The rate counts items sent, while the remainder counts rows listed. With 50 rows, 30
    // finished (10 of them skipped) and 20 timed in 10 seconds, the rate is 2.0 and the 20 rows
    // left take about 10 seconds.
    const double left = static_cast<double>(total - std::min(finished_, total)) / rate;
    Label_rate->setText(
        QStringLiteral("%1 张/秒，剩余约 %2")
            .arg(QString::number(rate, 'f', rate < 10 ? 1 : 0), Duration(std::llround(left))));
}

void BatchWindow::OnFinished(const pv::BatchSummary& summary) {
    // With no run left there is nothing to close, so a further Finished event is ignored.
    if (!Running()) {
        return;
    }
    QString why;
    switch (summary.stop) {
        case pv::BatchStop::Completed:
            break;
        case pv::BatchStop::Cancelled:
            why = kCancelled;
            break;
        case pv::BatchStop::ServiceLimit:
        case pv::BatchStop::NoToken:
        case pv::BatchStop::OutputFolder:
        case pv::BatchStop::Unreachable:
            why = Reason(summary.stopProblem);
            break;
    }
    // Every row ends in a final state: what was never sent says why it waits.
    for (std::size_t row = 0; row < items_.size(); ++row) {
        const int r = static_cast<int>(row);
        const QString state = Table_items->item(r, kStateColumn)->text();
        // A waiting row that already has a text keeps it, since Type::Stopped gave it its own
        // reason. After a completed run why is empty.
        if (state == batch_state::kWorking ||
            (state == batch_state::kWaiting &&
             Table_items->item(r, kResultColumn)->text().isEmpty())) {
            SetRow(row, batch_state::kWaiting, why);
        }
    }
    // Finished is the engine's last event: its threads are ending, the join is short.
    run_.reset();
    paceLine_.stop();
    Label_pace->clear();
    SetRunning(false);
    UpdateProgress();

    // closeEvent left the deletion to this point. deleteLater is used because the code is still
    // running inside a call on this window.
    if (closing_) {
        deleteLater();
        return;
    }
    const QString head =
        summary.stop == pv::BatchStop::Completed
            ? QStringLiteral("结束")
            : (summary.stop == pv::BatchStop::Cancelled ? kCancelled
                                                        : QStringLiteral("已停止（%1）").arg(why));
    QString text = QStringLiteral("    批量识别%1：完成 %2，失败 %3，跳过 %4")
                       .arg(head)
                       .arg(summary.done)
                       .arg(summary.failed)
                       .arg(summary.skipped);
    if (summary.notDone > 0) {
        text += QStringLiteral("，未完成 %1").arg(summary.notDone);
    }
    if (summary.pdfsWritten > 0) {
        text += QStringLiteral("，可搜索PDF %1 个").arg(summary.pdfsWritten);
    }
    text += QStringLiteral("。");
    bool pdfTrouble = false;
    for (const pv::BatchProblem& problem : summary.pdfProblems) {
        text += QStringLiteral("\n    ") + Reason(problem);
        // A PDF that could not be made turns the summary into a warning. The other problems, such
        // as a picture from a URL that gets no page, are told without that.
        pdfTrouble = pdfTrouble || problem.reason == pv::BatchReason::PdfNotMade;
    }
    TellSummary(text, summary.failed > 0 || summary.notDone > 0 || pdfTrouble);
}

// While another call is under way the summary waits, trying again after 200 ms. The text is held
// by value, and the timer is bound to this window, so it does not fire once the window is
// destroyed.
void BatchWindow::TellSummary(const QString& text, bool trouble) {
    if (pv::CallUnderWay()) {
        QTimer::singleShot(200, this, [this, text, trouble] { TellSummary(text, trouble); });
        return;
    }
    ShowMsgBox(kPromptTitle, text, trouble ? TBtnMsgBox::MyWarning : TBtnMsgBox::MyInforMation);
}

void BatchWindow::closeEvent(QCloseEvent* event) {
    if (Running()) {
        if (pv::AskChoice(kPromptTitle, QStringLiteral("批量识别尚未完成，是否取消？"),
                          QStringLiteral("停止并关闭"),
                          QStringLiteral("继续识别")) != TInfReturn::YES) {
            event->ignore();
            return;
        }
        // Asked again because the run may have finished while the question was open; run_ would
        // then be null.
        if (Running()) {
            // The window goes once the run has ended; nothing is asked or told meanwhile.
            closing_ = true;
            run_->Cancel();
            // Accepting hides the window, but the object must live on to receive the queued
            // events. OnFinished deletes it.
            event->accept();
            return;
        }
    }
    closing_ = true;
    event->accept();
    deleteLater();
}

void BatchWindow::Button_addFilesClick() {
    // A cancelled dialog gives an empty list, which AddInputs takes without a change.
    AddInputs(pv::ChooseOpenFiles(this, pv::PictureFilter()));
}

void BatchWindow::Button_addFolderClick() {
    const std::optional<QString> folder =
        pv::ChooseFolder(this, QStringLiteral("添加文件夹"), QDir::homePath());
    if (folder) {
        AddInputs({*folder});
    }
}

void BatchWindow::Button_changeOutClick() {
    const QString current = Edit_out->text();
    const std::optional<QString> folder = pv::ChooseFolder(
        this, QStringLiteral("输出文件夹"), current.isEmpty() ? QDir::homePath() : current);
    if (folder) {
        Edit_out->setText(QDir::cleanPath(*folder));
        // From now on AddInputs leaves the folder alone, even if the box is empty when inputs are
        // added.
        outChosen_ = true;
    }
}

void BatchWindow::Button_openOutClick() {
    const QString out = TrimmedText(Edit_out->text());
    if (out.isEmpty() || !QFileInfo(out).isDir()) {
        Tell(QStringLiteral("    结果文件夹还不存在！"));
        return;
    }
    // False means nothing opened the folder. The path is shown so that the user can go there by
    // hand.
    if (!pv::OpenFolder(QUrl::fromLocalFile(out))) {
        pv::ShowPlainMessage(QStringLiteral("无法打开文件夹 %1").arg(out));
    }
}

void BatchWindow::Table_itemsDblClick(int row) {
    // The row may be -1: eventFilter passes currentRow(), which is -1 when no cell is current.
    // runOutDir_ is empty until the first run, when there are no answers to open.
    if (row < 0 || static_cast<std::size_t>(row) >= items_.size() || runOutDir_.empty()) {
        return;
    }
    const QString state = Table_items->item(row, kStateColumn)->text();
    if (state != batch_state::kDone && state != batch_state::kSkipped &&
        state != batch_state::kFailed) {
        return;
    }
    fs::path answer = runOutDir_ / items_[static_cast<std::size_t>(row)].relative;
    // += joins the text without a separator and keeps the old extension: "a/b.jpg" becomes
    // "a/b.jpg.json". With replace_extension, b.jpg and b.png would share one name.
    answer += ".json";
    std::error_code ec;
    // This overload reports through ec instead of throwing, and a file that is not there simply
    // gives false.
    if (!fs::is_regular_file(answer, ec)) {
        return;  // failed before any answer
    }
    emit AnswerChosen(items_[static_cast<std::size_t>(row)], FromUtf8(ReadWholeFile(answer)));
}

// Removes the selected rows from the table, items_ and the run's row map together. During a run,
// rows that have not ended are passed over.
void BatchWindow::RemoveSelectedRows() {
    std::vector<int> rows;
    for (const QModelIndex& index : Table_items->selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    // From the last, so that the rows still to remove keep their numbers.
    std::ranges::sort(rows, std::greater<>());
    for (const int row : rows) {
        const QString state = Table_items->item(row, kStateColumn)->text();
        // A run still sends what waits and is under way; its finished rows may go.
        if (Running() && state != batch_state::kDone && state != batch_state::kFailed &&
            state != batch_state::kSkipped) {
            continue;
        }
        // Both are cut at the same index, or later rows would show another item's state.
        Table_items->removeRow(row);
        items_.erase(items_.begin() + row);
        // The progress counts the rows listed: a row the run has ended leaves its count.
        for (std::size_t item = 0; item < runRows_.size(); ++item) {
            int& runRow = runRows_[item];
            if (runRow == row) {
                runRow = -1;
                if (ended_[item]) {
                    --finished_;
                }
            } else if (runRow > row) {
                --runRow;
            }
        }
    }
    UpdateProgress();
}

bool BatchWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Table_items && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        // Shift, Ctrl and the like leave the key to the table. The keypad's modifier is let
        // through, because the Enter key there carries it.
        if (key->modifiers() & ~Qt::KeypadModifier) {
            return QWidget::eventFilter(watched, event);
        }
        switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                pv::Guarded([&] { Table_itemsDblClick(Table_items->currentRow()); });
                // True ends the event here, so the table does not act on the same key as well.
                return true;
            case Qt::Key_Delete:
                pv::Guarded([&] { RemoveSelectedRows(); });
                return true;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BatchWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Refused during a run, since the list cannot be added to then; the cursor shows this before
    // anything is dropped.
    if (!Running() && !pv::DraggedLocalPaths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void BatchWindow::dragMoveEvent(QDragMoveEvent* event) {
    // Checked again on each move, because a run may have begun since the drag entered the window.
    if (!Running() && !pv::DraggedLocalPaths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void BatchWindow::dropEvent(QDropEvent* event) {
    const QStringList paths = pv::DraggedLocalPaths(event->mimeData());
    if (paths.isEmpty() || Running()) {
        event->ignore();
        return;
    }
    // AddInputs tests Running() once more when the delayed call comes, as a run may start in
    // between.
    event->acceptProposedAction();
    // The drag source waits until the drop returns: listing PDFs and messages come after.
    QTimer::singleShot(0, this, [this, paths] { pv::Guarded([&] { AddInputs(paths); }); });
}
