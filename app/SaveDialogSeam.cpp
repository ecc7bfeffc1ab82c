// The save-file dialog, reached through one function that tests replace.

#include "app/SaveDialogSeam.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <memory>
#include <utility>

#include "app/FileDialogSeam.h"

namespace pv {
namespace {

SaveFileAnswer& SaveAnswer() {
    static SaveFileAnswer answer;
    return answer;
}

// "xlsx" of "Excel 工作簿 (*.xlsx)": the first pattern's suffix; empty when there is none.
QString SuffixOf(const QString& filter) {
    const qsizetype star = filter.indexOf(QStringLiteral("*."));
    if (star < 0) {
        return {};
    }
    qsizetype end = star + 2;
    while (end < filter.size() && filter[end].isLetterOrNumber()) {
        ++end;
    }
    return filter.mid(star + 2, end - star - 2);
}

}  // namespace

void SetSaveFileAnswer(SaveFileAnswer answer) {
    SaveAnswer() = std::move(answer);
}

std::optional<QString> ChooseSaveFile(QWidget* parent, const QString& suggested,
                                      const QString& filter) {
    if (SaveAnswer()) {
        return SaveAnswer()(suggested);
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
    if (filter.contains(QStringLiteral(";;"))) {
        // The suffix follows the filter chosen, so that the name and the kind of file agree.
        QFileDialog* shown = dialog.get();
        const QStringList filters = filter.split(QStringLiteral(";;"));
        shown->setDefaultSuffix(SuffixOf(filters.constFirst()));
        QObject::connect(shown, &QFileDialog::filterSelected, shown,
                         [shown, filters](const QString& chosen) {
                             const QString suffix = SuffixOf(chosen);
                             shown->setDefaultSuffix(suffix);
                             const QStringList files = shown->selectedFiles();
                             if (files.size() != 1 || suffix.isEmpty()) {
                                 return;
                             }
                             const QFileInfo file(files.constFirst());
                             for (const QString& f : filters) {
                                 if (file.suffix().compare(SuffixOf(f), Qt::CaseInsensitive) == 0) {
                                     shown->selectFile(file.completeBaseName() + "." + suffix);
                                     return;
                                 }
                             }
                         });
    }
    return dialog;
}

}  // namespace pv
