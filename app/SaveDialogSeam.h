#pragma once
// The save-file dialog, reached through one function that tests replace with a chosen path
// or a cancel.

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

namespace pv {

// The filter of a saved answer.
inline const QString& AnswerFilter() {
    static const QString filter = QStringLiteral("JSON (*.json)");
    return filter;
}

// The filter of saved tables: a workbook or CSV, told apart by the chosen file's suffix.
inline const QString& TableFilter() {
    static const QString filter = QStringLiteral("Excel 工作簿 (*.xlsx);;CSV (*.csv)");
    return filter;
}

// The filter of a searchable PDF.
inline const QString& PdfFilter() {
    static const QString filter = QStringLiteral("PDF (*.pdf)");
    return filter;
}

// Shows the save-file dialog modally, proposing `suggested` (a full path); the chosen
// file's full path, or nullopt when the user cancels. The dialog asks before replacing.
// With several filters ("A (*.a);;B (*.b)"), choosing one gives the file name that filter's
// suffix, and a name typed without one gets it.
std::optional<QString> ChooseSaveFile(QWidget* parent, const QString& suggested,
                                      const QString& filter);

// The dialog that ChooseSaveFile shows, set up but not shown.
std::unique_ptr<QFileDialog> MakeSaveFileDialog(QWidget* parent, const QString& suggested,
                                                const QString& filter);

// While set, ChooseSaveFile calls this with the proposed path instead of showing the
// dialog (tests). An empty function brings the dialog back.
using SaveFileAnswer = std::function<std::optional<QString>(const QString& suggested)>;
void SetSaveFileAnswer(SaveFileAnswer answer);

}  // namespace pv
