// The open-file dialog, reached through one function that tests replace.

#include "app/FileDialogSeam.h"

#include <QFileDialog>
#include <memory>
#include <utility>

namespace pv {
namespace {

OpenFileAnswer& Answer() {
    static OpenFileAnswer answer;
    return answer;
}

}  // namespace

void SetOpenFileAnswer(OpenFileAnswer answer) {
    Answer() = std::move(answer);
}

std::optional<QString> ChooseOpenFile(QWidget* parent, const QString& filter) {
    if (Answer()) {
        return Answer()(filter);
    }
    const std::unique_ptr<QFileDialog> dialog = MakeOpenFileDialog(parent, filter);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog->selectedFiles().constFirst();
}

std::unique_ptr<QFileDialog> MakeOpenFileDialog(QWidget* parent, const QString& filter) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's own dialog speaks the window's Chinese; a desktop's native one would speak the
    // system's language. The filter's description already lists the patterns, so Qt does
    // not append them a second time.
    dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    dialog->setNameFilter(filter);
    return dialog;
}

}  // namespace pv
