// The open-file dialog, reached through one function that tests replace.

#include "app/FileDialogSeam.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <memory>
#include <utility>

namespace pv {
namespace {

OpenFileAnswer& OpenAnswer() {
    static OpenFileAnswer answer;
    return answer;
}

// The dialog's list as the Chinese locale writes it: Qt's file model writes dates in the
// system's locale, and Qt's Chinese translations lack the type name of a folder (files get
// theirs from the MIME database in the default, Chinese, locale).
class ChineseListing : public QIdentityProxyModel {
public:
    explicit ChineseListing(QObject* parent) : QIdentityProxyModel(parent) {}

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role == Qt::DisplayRole && files != nullptr) {
            const QModelIndex source = mapToSource(index);
            if (index.column() == kTypeColumn && files->isDir(source)) {
                return QStringLiteral("文件夹");
            }
            if (index.column() == kDateColumn) {
                return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
            }
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    static constexpr int kTypeColumn = 2;
    static constexpr int kDateColumn = 3;
};

}  // namespace

void SetOpenFileAnswer(OpenFileAnswer answer) {
    OpenAnswer() = std::move(answer);
}

std::optional<QString> ChooseOpenFile(QWidget* parent, const QString& filter) {
    if (OpenAnswer()) {
        return OpenAnswer()(filter);
    }
    const std::unique_ptr<QFileDialog> dialog = MakeOpenFileDialog(parent, filter);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog->selectedFiles().constFirst();
}

void SpeakChinese(QFileDialog& dialog) {
    // A desktop's native dialog would speak the system's language.
    dialog.setOptions(dialog.options() | QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new ChineseListing(&dialog));  // owned by the dialog
}

std::unique_ptr<QFileDialog> MakeOpenFileDialog(QWidget* parent, const QString& filter) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // The filter's description already lists the patterns, so Qt does not append them a
    // second time.
    dialog->setOptions(QFileDialog::HideNameFilterDetails);
    SpeakChinese(*dialog);
    dialog->setNameFilter(filter);
    return dialog;
}

}  // namespace pv
