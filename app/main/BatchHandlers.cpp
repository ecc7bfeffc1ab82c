// Many pictures from the main window: "批量识别…", and what is dropped or chosen for a batch.

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPoint>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/Application.h"
#include "app/CallWaiter.h"
#include "app/batch/BatchWindow.h"
#include "app/main/Unit1.h"
#include "batch/BatchItems.h"
#include "dialog/Messages.h"
#include "image/ImageParameter.h"
#include "image/PdfPages.h"
#include "image/PictureEncoding.h"
#include "recognition/RequestBody.h"

void TForm1::Button_batchClick(QObject* /*Sender*/) {
    OpenBatchWindow({});
}

BatchWindow* TForm1::OpenBatchWindow(const QStringList& inputs) {
    // One batch window at a time; one closed during its run is on its way out.
    BatchWindow* window = nullptr;
    for (BatchWindow* open : findChildren<BatchWindow*>(Qt::FindDirectChildrenOnly)) {
        if (!open->Closing()) {
            window = open;
        }
    }
    if (window == nullptr) {
        // Owned by the main window, deleted when closed.
        window = new BatchWindow(this, [this] { return CurrentBatchSetup(); });
        connect(window, &BatchWindow::TokenObtained, this,
                [this](const QString& token) { Edit_tok->setText(token); });
        connect(window, &BatchWindow::KeysProven, this,
                [this](const QString& apiKey, const QString& secretKey) {
                    pv::Guarded([&] { RememberKeys(apiKey, secretKey); });
                });
        connect(window, &BatchWindow::AnswerChosen, this,
                [this](const pv::BatchItem& item, const QString& answer) {
                    pv::Guarded([&] { ShowBatchAnswer(item, answer); });
                    raise();
                    activateWindow();
                });
        window->move(frameGeometry().topLeft() + QPoint(40, 40));
    }
    window->show();
    window->raise();
    window->activateWindow();
    window->AddInputs(inputs);
    return window;
}

namespace {

// An item's picture as the batch sent it: the file's own parameter, or the picture shrunk to
// fit (a PDF page always is); the name shown in the picture box.
struct ItemPicture {
    std::string parameter;
    QString shown;
};

ItemPicture PictureOfItem(const pv::BatchItem& item, const std::function<bool()>& stop) {
    const QString path = QFile::decodeName(QByteArray::fromStdString(item.file.string()));
    QString shown = item.source == pv::BatchItem::Source::PdfPage
                        ? QStringLiteral("%1 第%2页").arg(path).arg(item.page)
                        : path;
    if (item.source == pv::BatchItem::Source::PictureFile) {
        if (auto parameter = pv::MakeImageParameter(item.file, pv::kImageParameterLimit)) {
            return {std::move(*parameter), shown};
        }
    }
    const QImage picture = item.source == pv::BatchItem::Source::PdfPage
                               ? pv::RenderPdfPage(item.file, item.page)
                               : pv::ReadPicture(item.file);
    std::optional<pv::ShrunkPicture> shrunk =
        pv::ShrinkToFit(picture, pv::kImageParameterLimit, stop);
    if (!shrunk) {
        return {};
    }
    shown += QStringLiteral(" (已缩小 %1×%2)").arg(shrunk->size.width()).arg(shrunk->size.height());
    return {std::move(shrunk->parameter), shown};
}

}  // namespace

void TForm1::ShowBatchAnswer(const pv::BatchItem& item, const QString& answer) {
    if (!MayStartCall()) {
        return;
    }
    // As a run leaves the window: its picture (or URL) in the box and kept with the answer
    // for "查看图片", the box's folder for Ctrl+S.
    pv::RunInputs in = RunValues();
    in.imagePath.clear();
    in.imageParam.clear();
    in.url.clear();
    Fstr_TYWZ.clear();
    Edit_image->clear();
    if (item.source == pv::BatchItem::Source::Url) {
        in.url = item.input;
        Edit_url->setText(QString::fromStdString(item.input));
    } else {
        ItemPicture picture;
        try {
            pv::WaitForCall(
                this, QStringLiteral("正在处理图片…"), [&](https::Cancellation& cancel) {
                    picture = PictureOfItem(item, [&cancel] { return cancel.IsCancelled(); });
                });
        } catch (const std::exception& e) {
            // The file has changed or gone since the run: the answer shows without it.
            pv::ShowPlainMessage(QString::fromUtf8(e.what()));
        }
        if (!picture.parameter.empty()) {
            Fstr_TYWZ = picture.parameter;
            Edit_image->setText(picture.shown);
            in.imagePath = picture.shown.toStdString();
            in.imageParam = std::move(picture.parameter);
        }
    }
    RememberRun(in, answer);
    ShowAnswer(answer);
}

BatchSetup TForm1::CurrentBatchSetup() const {
    return BatchSetup{
        .kindName = ComboBox_RequestType->currentText(),
        .values = RunValues(),
        .token = TrimmedText(Edit_tok->text()).toStdString(),
        .apiKey = TrimmedText(Edit_Api_Key->text()).toStdString(),
        .secretKey = TrimmedText(Edit_Secret_Key->text()).toStdString(),
        .programDir = programDir_,
        .ocrLimits = ocrLimits,
        .tokenLimits = tokenLimits,
    };
}
