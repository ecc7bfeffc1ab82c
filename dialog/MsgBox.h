#pragma once
// The program's own modal message dialog.

#include <QDialog>
#include <QString>
#include <filesystem>

#include "dialog/Messages.h"
#include "ui_MsgBox.h"

class QAction;

class TfrmMsgbox : public QDialog, public Ui::TfrmMsgbox {
    Q_OBJECT

public:
    // Creating the dialog runs FormCreate, which reads config.cfg in programDir.
    TfrmMsgbox(QWidget* parent, const std::filesystem::path& programDir);

    // Fills title, message, buttons and icon for the kind.
    void Prepare(const QString& Title, const QString& Msg, TBtnMsgBox MsgButton);

    // Creates, fills and shows a dialog modally; returns how it was closed.
    static TInfReturn Run(QWidget* parent, const std::filesystem::path& programDir,
                          const QString& Title, const QString& Msg, TBtnMsgBox MsgButton);

    TInfReturn MyReturn = TInfReturn::NO;
    int MyFontSize = 9;

    QAction* Action1 = nullptr;  // Y
    QAction* Action2 = nullptr;  // N

    void btnyesClick();
    void btnokClick();
    void Action1Execute();
    void Action2Execute();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate(const std::filesystem::path& programDir);
    void FormShow();
};
