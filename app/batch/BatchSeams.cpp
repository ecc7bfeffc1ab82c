// The batch window's dialogs and desktop hand-off, reached through functions tests replace.

#include "app/batch/BatchSeams.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>
#include <memory>
#include <utility>

#include "app/FileDialogSeam.h"

namespace pv {
namespace {

// Each answer lives in a function-local static, built at its first use, so a setter finds it
// constructed even during another file's static initialisation. An empty function here means the
// desktop is used.
OpenFilesAnswer& FilesAnswer() {
    static OpenFilesAnswer answer;
    return answer;
}

FolderAnswer& FoldersAnswer() {
    static FolderAnswer answer;
    return answer;
}

FolderOpener& Opener() {
    static FolderOpener opener;
    return opener;
}

}  // namespace

void SetOpenFilesAnswer(OpenFilesAnswer answer) {
    FilesAnswer() = std::move(answer);
}

void SetFolderAnswer(FolderAnswer answer) {
    FoldersAnswer() = std::move(answer);
}

void SetFolderOpener(FolderOpener opener) {
    Opener() = std::move(opener);
}

QStringList ChooseOpenFiles(QWidget* parent, const QString& filter) {
    if (FilesAnswer()) {
        return FilesAnswer()(filter);
    }
    // The same dialog as "选择", in Chinese, taking several files.
    const std::unique_ptr<QFileDialog> dialog = MakeOpenFileDialog(parent, filter);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    if (dialog->exec() != QDialog::Accepted) {
        return {};
    }
    return dialog->selectedFiles();
}

std::optional<QString> ChooseFolder(QWidget* parent, const QString& title, const QString& start) {
    if (FoldersAnswer()) {
        // The answer gets the title but not `start`, so a test can tell one folder question from
        // another by its title.
        return FoldersAnswer()(title);
    }
    QFileDialog dialog(parent, title, start);
    dialog.setFileMode(QFileDialog::Directory);
    // Qt's own dialog is asked for instead of the platform's. ShowDirsOnly takes effect in
    // Directory mode, set just above.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
    // An accepted dialog with nothing selected counts as a cancel, so constFirst below does not
    // run on an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

bool OpenFolder(const QUrl& folder) {
    if (Opener()) {
        return Opener()(folder);
    }
    return QDesktopServices::openUrl(folder);
}

}  // namespace pv
