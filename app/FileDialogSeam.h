#pragma once
// The open-file dialog, reached through one function that tests replace with a chosen path
// or a cancel.

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

namespace pv {

// The picture filter: one entry, its description as the user sees it, then its patterns.
// Upper-case patterns too, since Linux file names are case-sensitive and "PHOTO.JPG" must
// be offered like "photo.jpg". A PDF chosen goes to the batch window, a page an item.
inline const QString& PictureFilter() {
    static const QString filter = QStringLiteral(
        "图片文件(*.jpg,*.jpeg,*.png,*.bmp,*.pdf) (*.jpg *.jpeg *.png *.bmp *.pdf *.JPG *.JPEG "
        "*.PNG *.BMP *.PDF)");
    return filter;
}

// Shows the open-file dialog modally with the given filter; the chosen file's full path, or
// nullopt when the user cancels.
std::optional<QString> ChooseOpenFile(QWidget* parent, const QString& filter);

// Makes a file dialog Qt's own, with the window's Chinese in its captions, dates and types.
void SpeakChinese(QFileDialog& dialog);

// The dialog that ChooseOpenFile shows, set up but not shown.
std::unique_ptr<QFileDialog> MakeOpenFileDialog(QWidget* parent, const QString& filter);

// While set, ChooseOpenFile calls this with the filter instead of showing the dialog (tests).
// An empty function brings the dialog back.
using OpenFileAnswer = std::function<std::optional<QString>(const QString& filter)>;
void SetOpenFileAnswer(OpenFileAnswer answer);

}  // namespace pv
