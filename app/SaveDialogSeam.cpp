// The save-file dialog, reached through one function that tests replace.

#include "app/SaveDialogSeam.h"

#include <QFileDialog>
#include <utility>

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
    const QString file = QFileDialog::getSaveFileName(parent, QString(), suggested, filter);
    if (file.isEmpty()) {
        return std::nullopt;
    }
    return file;
}

}  // namespace pv
