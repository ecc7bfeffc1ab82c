// The open-file dialog, reached through one function that tests replace.

#include "app/FileDialogSeam.h"

#include <QFileDialog>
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
    const QString file = QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
    if (file.isEmpty()) {
        return std::nullopt;
    }
    return file;
}

}  // namespace pv
