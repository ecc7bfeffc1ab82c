// Getting the answer out of the window: the output box's menu entries that copy the
// recognised text, save the answer and copy or save its tables, and the window's keys for
// them and for a run.

#include <QAction>
#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QShortcut>
#include <QTextDocument>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Application.h"
#include "app/CallWaiter.h"
#include "app/SaveDialogSeam.h"
#include "app/main/Unit1.h"
#include "app/picture/ResultPictureWindow.h"
#include "dialog/Messages.h"
#include "platform/AtomicFile.h"
#include "recognition/AnswerTables.h"
#include "recognition/Paragraphs.h"
#include "recognition/RecognisedText.h"
#include "recognition/SearchablePdf.h"
#include "recognition/TableText.h"
#include "recognition/TableWorkbook.h"

namespace {

const QString kCopyCaption = QStringLiteral("复制识别文字");
const QString kParagraphsCaption = QStringLiteral("复制为段落");
const QString kPdfCaption = QStringLiteral("保存为可搜索PDF…");
const QString kSaveCaption = QStringLiteral("保存结果…");
const QKeySequence kCopyKey(Qt::CTRL | Qt::SHIFT | Qt::Key_C);
const QKeySequence kSaveKey(Qt::CTRL | Qt::Key_S);
const QString kCopyTableCaption = QStringLiteral("复制表格");
const QString kSaveTableCaption = QStringLiteral("保存表格…");
const QString kPictureCaption = QStringLiteral("查看图片");
const QKeySequence kPictureKey(Qt::CTRL | Qt::Key_I);

std::string RecognisedTextOf(const TForm1& f) {
    return pv::RecognisedText(f.Memo_out->toPlainText().toStdString());
}

void CopyToClipboard(const std::string& text) {
    if (!text.empty()) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    }
}

// The bytes of the picture as it was sent, from its image parameter; empty when it is none.
std::string PictureBytes(const std::string& parameter) {
    const QByteArray base64 = QByteArray::fromPercentEncoding(
        QByteArray::fromRawData(parameter.data(), static_cast<qsizetype>(parameter.size())));
    auto bytes = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    return bytes ? (*bytes).toStdString() : std::string();
}

// The picture's size as stored, unturned, which the answer's positions refer to.
QSize PictureSize(const std::string& bytes) {
    QBuffer buffer;
    buffer.setData(QByteArray::fromStdString(bytes));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    return reader.size();
}

std::vector<pv::AnswerTable> TablesOf(const TForm1& f) {
    return pv::FindTables(f.Memo_out->toPlainText().toStdString());
}

// Both forms at once: a spreadsheet pastes cells from the tab-separated text, a word
// processor takes the HTML table with its merged cells.
void CopyTablesToClipboard(const std::vector<pv::AnswerTable>& tables) {
    if (tables.empty()) {
        return;
    }
    auto data = std::make_unique<QMimeData>();
    data->setText(QString::fromStdString(pv::TablesAsTsv(tables)));
    data->setHtml(QString::fromStdString(pv::TablesAsHtml(tables)));
    QGuiApplication::clipboard()->setMimeData(data.release());  // the clipboard owns it
}

void WriteChosenFile(const QString& chosen, const std::string& data) {
    using std::filesystem::perms;
    pv::WriteFileAtomically(
        std::filesystem::path(QFile::encodeName(chosen).toStdString()), data,
        perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
}

// ocr-<local date and time>.<suffix> in the folder of the picture file shown in Edit_image,
// or in the home folder when there is none (a pasted picture, or its folder is gone).
QString SuggestedSavePath(const QString& picture, const QString& suffix) {
    QString folder = QDir::homePath();
    if (const QFileInfo info(picture); info.isAbsolute() && info.dir().exists()) {
        folder = info.absolutePath();
    }
    const QString name =
        QStringLiteral("ocr-%1.%2")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")), suffix);
    return QDir(folder).filePath(name);
}

}  // namespace

void TForm1::WireOutputAndKeys() {
    Memo_out->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Memo_out, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        pv::Guarded([&] {
            const std::unique_ptr<QMenu> menu = OutputMenu();
            // A scroll area reports the position in its viewport's coordinates.
            menu->exec(Memo_out->viewport()->mapToGlobal(pos));
        });
    });

    // Anywhere in the window, whichever control has the focus.
    auto key = [this](const QKeySequence& keys, void (TForm1::*handler)(QObject*)) {
        auto* shortcut = new QShortcut(keys, this);  // owned by the window
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this,
                [this, handler] { pv::Guarded([&] { (this->*handler)(this); }); });
    };
    key(kCopyKey, &TForm1::Action_copyTextExecute);
    key(kSaveKey, &TForm1::Action_saveResultExecute);
    key(kPictureKey, &TForm1::Action_showPictureExecute);
    key(QKeySequence(Qt::CTRL | Qt::Key_Return), &TForm1::Button2Click);
    key(QKeySequence(Qt::CTRL | Qt::Key_Enter), &TForm1::Button2Click);  // the keypad's
}

std::unique_ptr<QMenu> TForm1::OutputMenu() {
    std::unique_ptr<QMenu> menu(Memo_out->createStandardContextMenu());
    menu->addSeparator();

    // The text is worked out once, here, so that the entry's state and what it copies agree.
    QAction* copy = menu->addAction(kCopyCaption);
    copy->setShortcut(kCopyKey);
    const std::string text = RecognisedTextOf(*this);
    copy->setEnabled(!text.empty());
    connect(copy, &QAction::triggered, this, [text] { CopyToClipboard(text); });

    QAction* paragraphs = menu->addAction(kParagraphsCaption);
    const std::string joined = pv::ParagraphText(Memo_out->toPlainText().toStdString());
    paragraphs->setEnabled(!joined.empty());
    connect(paragraphs, &QAction::triggered, this, [joined] { CopyToClipboard(joined); });

    QAction* picture = menu->addAction(kPictureCaption);
    picture->setShortcut(kPictureKey);
    picture->setEnabled(lastRun_ != nullptr);
    connect(picture, &QAction::triggered, this,
            [this] { pv::Guarded([&] { Action_showPictureExecute(this); }); });

    QAction* save = menu->addAction(kSaveCaption);
    save->setShortcut(kSaveKey);
    save->setEnabled(!Memo_out->document()->isEmpty());
    connect(save, &QAction::triggered, this,
            [this] { pv::Guarded([&] { Action_saveResultExecute(this); }); });

    // The last run's picture with its answer's words over it.
    QAction* pdf = menu->addAction(kPdfCaption);
    pdf->setEnabled(lastRun_ != nullptr && lastRun_->source == pv::RunRecord::Source::Picture &&
                    !lastRun_->answer.empty());
    connect(pdf, &QAction::triggered, this,
            [this] { pv::Guarded([&] { Action_saveSearchablePdfExecute(this); }); });

    // Only for an answer with a table (表格文字识别); read once, as the text is.
    std::vector<pv::AnswerTable> tables = TablesOf(*this);
    const bool hasTable = !tables.empty();
    QAction* copyTable = menu->addAction(kCopyTableCaption);
    copyTable->setEnabled(hasTable);
    connect(copyTable, &QAction::triggered, this,
            [tables = std::move(tables)] { pv::Guarded([&] { CopyTablesToClipboard(tables); }); });
    QAction* saveTable = menu->addAction(kSaveTableCaption);
    saveTable->setEnabled(hasTable);
    connect(saveTable, &QAction::triggered, this,
            [this] { pv::Guarded([&] { Action_saveTableExecute(this); }); });
    return menu;
}

void TForm1::Action_copyTextExecute(QObject* /*Sender*/) {
    if (pv::CallUnderWay()) {
        return;
    }
    CopyToClipboard(RecognisedTextOf(*this));
}

void TForm1::Action_saveResultExecute(QObject* /*Sender*/) {
    if (pv::CallUnderWay() || Memo_out->document()->isEmpty()) {
        return;
    }
    const std::optional<QString> chosen = pv::ChooseSaveFile(
        this, SuggestedSavePath(Edit_image->text(), QStringLiteral("json")), pv::AnswerFilter());
    if (!chosen) {
        return;
    }
    try {
        WriteChosenFile(*chosen, Memo_out->toPlainText().toStdString());
    } catch (const pv::WriteError& e) {
        pv::ShowPlainMessage(QString::fromUtf8(e.what()));
    }
}

void TForm1::Action_copyTableExecute(QObject* /*Sender*/) {
    if (pv::CallUnderWay()) {
        return;
    }
    CopyTablesToClipboard(TablesOf(*this));
}

// A workbook, or CSV when the chosen name ends in .csv (the filter chosen gives it).
void TForm1::Action_saveTableExecute(QObject* /*Sender*/) {
    if (pv::CallUnderWay()) {
        return;
    }
    const std::vector<pv::AnswerTable> tables = TablesOf(*this);
    if (tables.empty()) {
        return;
    }
    const std::optional<QString> chosen = pv::ChooseSaveFile(
        this, SuggestedSavePath(Edit_image->text(), QStringLiteral("xlsx")), pv::TableFilter());
    if (!chosen) {
        return;
    }
    try {
        const bool csv = chosen->endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
        WriteChosenFile(*chosen, csv ? pv::TablesAsCsv(tables) : pv::TablesAsXlsx(tables));
    } catch (const std::exception& e) {  // a file that cannot be written, or no workbook
        pv::ShowPlainMessage(QString::fromUtf8(e.what()));
    }
}

// The picture of the last run as a one-page PDF, with the words of its answer laid over it
// invisibly, where the answer places them.
void TForm1::Action_saveSearchablePdfExecute(QObject* /*Sender*/) {
    if (pv::CallUnderWay() || !lastRun_ || lastRun_->source != pv::RunRecord::Source::Picture) {
        return;
    }
    const std::shared_ptr<const pv::RunRecord> run = lastRun_;
    const std::optional<QString> chosen = pv::ChooseSaveFile(
        this, SuggestedSavePath(Edit_image->text(), QStringLiteral("pdf")), pv::PdfFilter());
    if (!chosen) {
        return;
    }
    try {
        const std::string picture = PictureBytes(run->imageParameter);
        WriteChosenFile(*chosen,
                        pv::SearchablePdfFromPicture(picture, {run->answer, PictureSize(picture)}));
    } catch (const std::exception& e) {  // a file that cannot be written, or no PDF
        pv::ShowPlainMessage(QString::fromUtf8(e.what()));
    }
}
