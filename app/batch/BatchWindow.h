#pragma once
// The batch window "批量识别": a list of pictures, PDF pages and folders' files, run through
// the batch engine with the main window's kind, options and token, one row per item.
//
// The engine calls back on its own threads; each event is copied into a small value and
// queued to this window's thread, so the listener never blocks and the window stays usable.

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/BatchRun.h"
#include "platform/ServiceCall.h"
#include "recognition/RequestBody.h"
#include "ui_BatchWindow.h"

class QMimeData;

// What a run takes from the window that opened the batch window, read as a value each time
// it is needed: the kind and options shown there, its token and keys, its limits.
struct BatchSetup {
    QString kindName;  // the display name of the kind, as the main window's list shows it
    pv::RunInputs values;
    std::string token;  // trimmed; empty: the keys obtain one on the run's thread
    std::string apiKey;
    std::string secretKey;
    std::filesystem::path programDir;  // where config.cfg and Token.ini are
    pv::CallLimits ocrLimits;
    pv::CallLimits tokenLimits;
};

// The captions of a row's state.
namespace batch_state {
inline const QString kWaiting = QStringLiteral("等待");
inline const QString kWorking = QStringLiteral("识别中");
inline const QString kDone = QStringLiteral("完成");
inline const QString kFailed = QStringLiteral("失败");
inline const QString kSkipped = QStringLiteral("跳过");
}  // namespace batch_state

class BatchWindow : public QWidget, public Ui::BatchWindow {
    Q_OBJECT

public:
    // A window of its own, owned by parent; setup gives the kind, options and token it runs.
    BatchWindow(QWidget* parent, std::function<BatchSetup()> setup);
    ~BatchWindow() override;
    BatchWindow(const BatchWindow&) = delete;
    BatchWindow& operator=(const BatchWindow&) = delete;

    // Lists the items of these files, folders and PDFs as new rows (an input already listed
    // is not listed twice). False, with a message, while a run is under way.
    bool AddInputs(const QStringList& paths);

    bool Running() const { return run_ != nullptr; }
    // Closed by the user during a run: the run is being cancelled and the window goes away
    // once it has ended.
    bool Closing() const { return closing_; }
    const std::vector<pv::BatchItem>& Items() const { return items_; }

    // Event handlers (wired in the constructor).
    void Button_startClick();
    void Button_cancelClick();
    void Button_addFilesClick();
    void Button_addFolderClick();
    void Button_changeOutClick();
    void Button_openOutClick();
    void Table_itemsDblClick(int row);
    // Delete in the list: the selected rows go, but not those a run is still to finish.
    void RemoveSelectedRows();

signals:
    // A token obtained during a run, for the window that opened this one to show and use.
    void TokenObtained(const QString& token);
    // The setup's keys got a token from the service (not from the cache): the main window
    // keeps them when "记住密钥" says so.
    void KeysProven(const QString& apiKey, const QString& secretKey);
    // The answer of a row, opened (double-click, Enter), for the main window to show with
    // the row's picture.
    void AnswerChosen(const pv::BatchItem& item, const QString& answer);

protected:
    void closeEvent(QCloseEvent* event) override;
    // The list's keys: Enter opens the row's answer, Delete removes rows.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // What the window needs of one engine event, copied on the engine's thread: no answer
    // text, which may be megabytes.
    struct Progress {
        pv::BatchEvent::Type type = pv::BatchEvent::Type::Started;
        std::size_t item = 0;
        int attempt = 1;
        QString error;
        int lines = 0;
        bool noTable = false;  // a table file was asked for; the answer has no table
        long waitMs = 0;
        pv::BatchEvent::WaitReason reason = pv::BatchEvent::WaitReason::Pace;
        double qps = 0;
        pv::BatchSummary summary;
    };

    // The steps of Button_startClick once its inputs are checked: the run's options (among
    // them the token's renewal through the main window's keys), the listener that queues the
    // engine's events to this window, and the start.
    pv::BatchOptions RunOptions(const pv::RequestKind& kind, const BatchSetup& setup,
                                const QString& out);
    void SetTokenRenewal(pv::BatchOptions& options, const BatchSetup& setup);
    pv::BatchListener ProgressListener();
    void StartRun(const QString& kindName, pv::BatchOptions options);

    void OnProgress(const Progress& progress);
    void OnFinished(const pv::BatchSummary& summary);
    // The end message; later when a call of the main window is under way, whose wait would
    // swallow the clicks on it.
    void TellSummary(const QString& text, bool trouble);
    void SetRow(std::size_t row, const QString& state, const QString& result);
    // The row of an item of the run under way; -1 once the row was removed.
    int RowOfRunItem(std::size_t item) const;
    // A final state for an item of the run: one more finished, if its row is listed.
    void Ended(std::size_t item);
    void ShowWaiting(const Progress& progress);
    void UpdateProgress();
    void ShowKind();
    void SetRunning(bool running);

    std::function<BatchSetup()> setup_;
    std::vector<pv::BatchItem> items_;
    std::unique_ptr<pv::BatchRun> run_;
    std::filesystem::path runOutDir_;  // the folder of the last run's answers
    QString runKind_;                  // the display name of the kind under way
    std::size_t finished_ = 0;         // rows with a final state in this run
    std::size_t timed_ = 0;            // of those, the ones sent (not skipped, no bad input)
    std::vector<int> runRows_;         // the row of each item of the run; -1: removed
    std::vector<bool> sent_;           // the run's items that were sent
    std::vector<bool> ended_;          // the run's items with a final state
    QElapsedTimer clock_;
    QTimer paceLine_;  // clears the waiting line when the wait is over
    bool outChosen_ = false;
    bool closing_ = false;
};

namespace pv {

// The local files and folders a drag carries, when it carries only those; empty otherwise.
QStringList DraggedLocalPaths(const QMimeData* mime);

// A drop the main window hands to the batch window: several paths, a folder or a PDF.
bool IsBatchDrop(const QStringList& paths);

}  // namespace pv
