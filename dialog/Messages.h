#pragma once
// Every message of the program goes out through these functions, so that tests can
// install a recorder in place of the real dialogs.

#include <QString>
#include <cstdint>
#include <filesystem>

// The dialog kind: which buttons and which icon are shown.
enum class TBtnMsgBox : std::uint8_t { YESNO, MyWarning, MyInforMation, MyError };
// How the dialog was closed.
enum class TInfReturn : std::uint8_t { YES, NO, OkOnly };

// The title of the program's prompts and error messages.
inline const QString kPromptTitle = QStringLiteral("提示");

// The program's own modal message dialog.
TInfReturn ShowMsgBox(const QString& Title, const QString& Msg, TBtnMsgBox MsgButton);

namespace pv {

// The platform's plain message box: the text and one OK button.
void ShowPlainMessage(const QString& text);
// A question whose two buttons say what they do: YES for `act`, NO for `keep` (which Esc
// and the title bar's × mean too).
TInfReturn AskChoice(const QString& title, const QString& text, const QString& act,
                     const QString& keep);
// The default display of an error that escaped an event handler.
void ShowErrorMessage(const QString& text);

// Replaces the real dialogs while installed (tests).
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual TInfReturn MsgBox(const QString& title, const QString& msg, TBtnMsgBox kind) = 0;
    virtual void Plain(const QString& text) = 0;
    virtual void Error(const QString& text) = 0;
    virtual TInfReturn Choice(const QString& title, const QString& text, const QString& act,
                              const QString& keep) = 0;
};
void SetMessageSink(MessageSink* sink);

// The folder whose config.cfg the message dialog reads; set once at start.
void SetProgramDir(const std::filesystem::path& dir);

}  // namespace pv
