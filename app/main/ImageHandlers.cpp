// Choosing, dropping, pasting and clearing the picture, and clearing the URL.

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "app/Application.h"
#include "app/CallWaiter.h"
#include "app/FileDialogSeam.h"
#include "app/batch/BatchWindow.h"
#include "app/main/Unit1.h"
#include "dialog/Messages.h"
#include "image/ImageParameter.h"
#include "image/PdfPages.h"
#include "image/PictureEncoding.h"

namespace {

const QString kOverLimit = QStringLiteral("图片数据超过4M,请重新选择！");
const QString kWorking = QStringLiteral("正在处理图片…");

std::filesystem::path FsPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// A local file whose name matches the picture filter, or nullopt.
std::optional<QString> PictureFile(const QString& path) {
    if (path.isEmpty() || !pv::IsPictureFileName(FsPath(path))) {
        return std::nullopt;
    }
    return path;
}

// The one picture file that a drag carries; several files or anything else is no picture.
std::optional<QString> DraggedPictureFile(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls() || mime->urls().size() != 1 ||
        !mime->urls().front().isLocalFile()) {
        return std::nullopt;
    }
    return PictureFile(mime->urls().front().toLocalFile());
}

// A picture file named on the clipboard: as a file manager copies it (a URL list), or as
// text holding one file URL or one absolute path of a file that is there.
std::optional<QString> ClipboardPictureFile(const QMimeData* mime) {
    if (auto dragged = DraggedPictureFile(mime)) {
        return dragged;
    }
    if (mime == nullptr || !mime->hasText()) {
        return std::nullopt;
    }
    const QString text = TrimmedText(mime->text());
    if (text.contains(QLatin1Char('\n'))) {
        return std::nullopt;
    }
    const QUrl url(text);
    const QString path = url.isLocalFile() ? url.toLocalFile() : text;
    if (!QFileInfo(path).isAbsolute() || !QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    return PictureFile(path);
}

// The clipboard holds a picture and no text: Ctrl+V takes it even in a text box, which would
// paste nothing.
bool ClipboardHoldsOnlyAPicture() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    return mime != nullptr && mime->hasImage() && !mime->hasText();
}

// Runs picture work on a worker thread while the window stays painted, like a call to the
// service; nullopt when the user cancelled it in the wait window.
template <class R, class F>
std::optional<R> WorkOnPicture(QWidget* window, F&& work) {
    std::optional<R> result;
    pv::WaitForCall(window, kWorking, [&](https::Cancellation& cancel) {
        R done = work(cancel);
        if (!cancel.IsCancelled()) {
            result = std::move(done);
        }
    });
    return result;
}

}  // namespace

void TForm1::InstallPictureInput() {
    // Drag events go to the widget under the cursor: the text boxes take text drops
    // themselves, so every widget is watched to take picture files anywhere.
    setAcceptDrops(true);
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
    // Editable text boxes claim Ctrl+V for themselves first, so they paste text as usual; a
    // picture alone on the clipboard is taken there too (eventFilter).
    auto* paste = new QShortcut(QKeySequence::Paste, this);
    connect(paste, &QShortcut::activated, this, [this] { pv::Guarded([&] { PastePicture(); }); });
    // The box is narrower than a long path with " (已缩小 W×H)": the tooltip shows it whole.
    connect(Edit_image, &QLineEdit::textChanged, Edit_image, &QWidget::setToolTip);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (DraggedPictureFile(drag->mimeData()) ||
                pv::IsBatchDrop(pv::DraggedLocalPaths(drag->mimeData()))) {
                drag->acceptProposedAction();
                return true;
            }
            if (watched == this) {
                drag->ignore();  // the cursor says no
                return true;
            }
            return false;  // a text box may take it as text
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // Several files, a folder or a PDF: the batch window lists them.
            if (const QStringList batch = pv::DraggedLocalPaths(drop->mimeData());
                pv::IsBatchDrop(batch)) {
                drop->acceptProposedAction();
                QTimer::singleShot(0, this, [this, batch] {
                    if (!pv::CallUnderWay()) {
                        pv::Guarded([&] { OpenBatchWindow(batch); });
                    }
                });
                return true;
            }
            const std::optional<QString> file = DraggedPictureFile(drop->mimeData());
            if (!file) {
                return watched == this;
            }
            drop->acceptProposedAction();
            // The drag source waits until the drop returns: messages come after.
            QTimer::singleShot(0, this, [this, path = *file] {
                if (!pv::CallUnderWay()) {
                    pv::Guarded([&] { TakePictureFile(path); });
                }
            });
            return true;
        }
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->matches(QKeySequence::Paste) && ClipboardHoldsOnlyAPicture()) {
                pv::Guarded([&] { PastePicture(); });
                return true;
            }
            return QWidget::eventFilter(watched, event);
        }
        default:
            return QWidget::eventFilter(watched, event);
    }
}

void TForm1::Button3Click(QObject* /*Sender*/) {
    const std::optional<QString> chosen = pv::ChooseOpenFile(this, pv::PictureFilter());
    if (!chosen) {
        // A cancel keeps the previous picture: the parameter and the name shown stay a pair.
        return;
    }
    if (pv::IsPdfFileName(FsPath(*chosen))) {
        OpenBatchWindow({*chosen});
        return;
    }
    TakePictureFile(*chosen);
}

void TForm1::TakePictureFile(const QString& path) {
    Fstr_TYWZ.clear();
    const std::filesystem::path file = FsPath(path);
    std::optional<std::string> parameter;
    try {
        parameter = pv::MakeImageParameter(file, pv::kImageParameterLimit);
    } catch (...) {
        // The error display shows why; no name may stay without its parameter.
        Edit_image->clear();
        throw;
    }

    if (!parameter) {
        pv::ShowPlainMessage(kOverLimit);
        Edit_image->clear();
        Edit_image->setFocus();
        if (pv::CanReadPicture(file)) {
            OfferShrunkPicture(path, [file] { return pv::ReadPicture(file); });
        }
        return;
    }
    Fstr_TYWZ = std::move(*parameter);
    Edit_image->setText(path);
}

void TForm1::PastePicture() {
    if (!MayStartCall()) {
        return;
    }
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (const std::optional<QString> file = ClipboardPictureFile(mime)) {
        TakePictureFile(*file);
        return;
    }
    if (mime == nullptr || !mime->hasImage()) {
        return;
    }
    const QImage picture = qvariant_cast<QImage>(mime->imageData());
    if (picture.isNull()) {
        return;
    }
    TakePicture(picture,
                QStringLiteral("剪贴板图片 %1×%2").arg(picture.width()).arg(picture.height()));
}

bool TForm1::TakePicture(const QImage& picture, const QString& shown) {
    std::optional<std::optional<std::string>> parameter =
        WorkOnPicture<std::optional<std::string>>(this, [&](https::Cancellation&) {
            const std::string png = pv::PngBytes(picture);
            return pv::ImageParameterOf(std::as_bytes(std::span(png)), pv::kImageParameterLimit);
        });
    if (!parameter) {
        return false;  // cancelled: the previous picture stays, as after a cancelled dialog
    }
    Fstr_TYWZ.clear();
    if (!*parameter) {
        pv::ShowPlainMessage(kOverLimit);
        Edit_image->clear();
        Edit_image->setFocus();
        OfferShrunkPicture(shown, [picture] { return picture; });
        return !Fstr_TYWZ.empty();
    }
    Fstr_TYWZ = std::move(**parameter);
    Edit_image->setText(shown);
    return true;
}

void TForm1::OfferShrunkPicture(const QString& shown, const std::function<QImage()>& read) {
    if (ShowMsgBox(QStringLiteral("提示"), QStringLiteral("    是否缩小图片后使用？"),
                   TBtnMsgBox::YESNO) != TInfReturn::YES) {
        return;
    }
    std::optional<std::optional<pv::ShrunkPicture>> shrunk =
        WorkOnPicture<std::optional<pv::ShrunkPicture>>(this, [&](https::Cancellation& cancel) {
            return pv::ShrinkToFit(read(), pv::kImageParameterLimit,
                                   [&cancel] { return cancel.IsCancelled(); });
        });
    // Cancelled, or no size within the rules fits: no picture, as after a No.
    if (!shrunk || !*shrunk) {
        return;
    }
    pv::ShrunkPicture& picture = **shrunk;
    Fstr_TYWZ = std::move(picture.parameter);
    Edit_image->setText(
        shown +
        QStringLiteral(" (已缩小 %1×%2)").arg(picture.size.width()).arg(picture.size.height()));
}

void TForm1::Button1Click(QObject* /*Sender*/) {
    Fstr_TYWZ.clear();
    Edit_image->clear();
}

void TForm1::Button_urlClick(QObject* /*Sender*/) {
    Edit_url->clear();
}
