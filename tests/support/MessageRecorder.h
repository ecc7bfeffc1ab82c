#pragma once
// Notes every message the program shows and answers at once, in place of the dialogs.

#include <QString>
#include <string>
#include <vector>

#include "dialog/Messages.h"

namespace pvtest {

// What the recorder holds after a picture over the service's 4 MB was refused.
inline const std::string kOverLimitMessage = "plain:图片数据超过4M,请重新选择！";

struct Message {
    enum class Kind { MsgBox, Plain, Error };
    Kind kind;
    QString title;  // MsgBox only
    QString text;
    TBtnMsgBox button = TBtnMsgBox::MyError;  // MsgBox only

    // "msgbox:<text>", "plain:<text>" or "error:<text>", handy in expectations.
    std::string Brief() const;
};

class MessageRecorder : public pv::MessageSink {
public:
    MessageRecorder();            // installs itself
    ~MessageRecorder() override;  // uninstalls

    TInfReturn MsgBox(const QString& title, const QString& msg, TBtnMsgBox kind) override;
    void Plain(const QString& text) override;
    void Error(const QString& text) override;
    // Noted as a MsgBox of kind YESNO whose text ends in " [act|keep]"; answers
    // questionAnswer.
    TInfReturn Choice(const QString& title, const QString& text, const QString& act,
                      const QString& keep) override;

    // The answer to a question (YESNO); every other kind answers OkOnly.
    TInfReturn questionAnswer = TInfReturn::NO;

    std::vector<Message> messages;
    std::vector<std::string> Briefs() const;
    void Clear() { messages.clear(); }
};

}  // namespace pvtest
