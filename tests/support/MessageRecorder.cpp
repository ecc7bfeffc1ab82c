/*
 * Records the messages that the program would show, so that a test can check them without a user.
 * A recorder makes itself the message sink for its lifetime, and questions are answered at once
 * with questionAnswer.
 */
#include "support/MessageRecorder.h"

namespace pvtest {

std::string Message::Brief() const {
    switch (kind) {
        case Kind::MsgBox:
            return "msgbox:" + text.toStdString();
        case Kind::Plain:
            return "plain:" + text.toStdString();
        case Kind::Error:
            break;
    }
    return "error:" + text.toStdString();
}

MessageRecorder::MessageRecorder() {
    pv::SetMessageSink(this);
}
// Leaves no sink rather than restoring an earlier one, so recorders should not overlap.
MessageRecorder::~MessageRecorder() {
    pv::SetMessageSink(nullptr);
}

TInfReturn MessageRecorder::MsgBox(const QString& title, const QString& msg, TBtnMsgBox kind) {
    messages.push_back({Message::Kind::MsgBox, title, msg, kind});
    return kind == TBtnMsgBox::YESNO ? questionAnswer : TInfReturn::OkOnly;
}

// Kept as a yes/no box with the labels appended: "Save?" with "Yes" and "No" becomes "Save?
// [Yes|No]".
TInfReturn MessageRecorder::Choice(const QString& title, const QString& text, const QString& act,
                                   const QString& keep) {
    messages.push_back({Message::Kind::MsgBox, title,
                        text + QStringLiteral(" [%1|%2]").arg(act, keep), TBtnMsgBox::YESNO});
    return questionAnswer;
}

void MessageRecorder::Plain(const QString& text) {
    messages.push_back({Message::Kind::Plain, {}, text});
}

void MessageRecorder::Error(const QString& text) {
    messages.push_back({Message::Kind::Error, {}, text});
}

std::vector<std::string> MessageRecorder::Briefs() const {
    std::vector<std::string> out;
    for (const auto& m : messages) {
        out.push_back(m.Brief());
    }
    return out;
}

}  // namespace pvtest
