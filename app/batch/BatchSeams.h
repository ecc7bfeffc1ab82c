#pragma once
// What the batch window asks of the desktop, each reached through one function that tests
// replace: choosing several files, choosing a folder, showing a folder in the file manager.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QUrl;
class QWidget;

namespace pv {

// Shows the open-file dialog for several files with the given filter; the files chosen, or
// none when the user cancels.
QStringList ChooseOpenFiles(QWidget* parent, const QString& filter);

// Shows the folder dialog, starting in `start`; the folder chosen, or nullopt on a cancel.
std::optional<QString> ChooseFolder(QWidget* parent, const QString& title, const QString& start);

// Hands the folder to the desktop (QDesktopServices::openUrl); false when nothing opened it.
bool OpenFolder(const QUrl& folder);

// While set, each function calls its answer instead of the desktop (tests); an empty function
// brings the desktop back.
using OpenFilesAnswer = std::function<QStringList(const QString& filter)>;
void SetOpenFilesAnswer(OpenFilesAnswer answer);
using FolderAnswer = std::function<std::optional<QString>(const QString& title)>;
void SetFolderAnswer(FolderAnswer answer);
using FolderOpener = std::function<bool(const QUrl& folder)>;
void SetFolderOpener(FolderOpener opener);

}  // namespace pv
