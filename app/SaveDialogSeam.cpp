// The save-file dialog, reached through one function that tests replace.

#include "app/SaveDialogSeam.h"

#include <QFileDialog>
#include <memory>
#include <utility>

#include "app/FileDialogSeam.h"

namespace pv {
namespace {

SaveFileAnswer& Answer() {
    static SaveFileAnswer answer;
    return answer;
}

}  // namespace

void SetSaveFileAnswer(SaveFileAnswer answer) {
    Answer() = std::move(answer);
}

std::optional<QString> ChooseSaveFile(QWidget* parent, const QString& suggested,
                                      const QString& filter) {
    if (Answer()) {
        return Answer()(suggested);
    }
    const std::unique_ptr<QFileDialog> dialog = MakeSaveFileDialog(parent, suggested, filter);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog->selectedFiles().constFirst();
}

std::unique_ptr<QFileDialog> MakeSaveFileDialog(QWidget* parent, const QString& suggested,
                                                const QString& filter) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Qt's own dialog, like the open-file dialog: it speaks the window's Chinese. It asks
    // before replacing a file.
    SpeakChinese(*dialog);
    dialog->setNameFilter(filter);
    dialog->selectFile(suggested);
    return dialog;
}

}  // namespace pv
