#include "dialog/Messages.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QPushButton>

#include "dialog/MsgBox.h"

namespace pv {
namespace {

MessageSink* g_sink = nullptr;
std::filesystem::path g_programDir;

// Messages are centred over the window in front, or over the main window when the user
// has switched to another program meanwhile.
QWidget* DialogParent() {
    if (QWidget* active = QApplication::activeWindow()) {
        return active;
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->isWindow() && w->windowType() == Qt::Window) {
            return w;
        }
    }
    return nullptr;
}

// A message shown during a busy call gets the ordinary arrow while it is open.
class ArrowWhileOpen {
public:
    ArrowWhileOpen() : busy_(QApplication::overrideCursor() != nullptr) {
        if (busy_) {
            QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
        }
    }
    ~ArrowWhileOpen() {
        if (busy_) {
            QApplication::restoreOverrideCursor();
        }
    }
    ArrowWhileOpen(const ArrowWhileOpen&) = delete;
    ArrowWhileOpen& operator=(const ArrowWhileOpen&) = delete;

private:
    bool busy_;
};

}  // namespace

void SetMessageSink(MessageSink* sink) {
    g_sink = sink;
}

void SetProgramDir(const std::filesystem::path& dir) {
    g_programDir = dir;
}

void ShowPlainMessage(const QString& text) {
    if (g_sink != nullptr) {
        g_sink->Plain(text);
        return;
    }
    const ArrowWhileOpen arrow;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Pellavine"), text, QMessageBox::Ok,
                    DialogParent());
    // The text may come from a server or a file name: never read it as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

TInfReturn AskChoice(const QString& title, const QString& text, const QString& act,
                     const QString& keep) {
    if (g_sink != nullptr) {
        return g_sink->Choice(title, text, act, keep);
    }
    const ArrowWhileOpen arrow;
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, DialogParent());
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(act, QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(keep, QMessageBox::RejectRole);
    // Enter keeps things as they are: the step that cannot be undone takes a click.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes ? TInfReturn::YES : TInfReturn::NO;
}

void ShowErrorMessage(const QString& text) {
    if (g_sink != nullptr) {
        g_sink->Error(text);
        return;
    }
    const ArrowWhileOpen arrow;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Pellavine"), text, QMessageBox::Ok,
                    DialogParent());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace pv

TInfReturn ShowMsgBox(const QString& Title, const QString& Msg, TBtnMsgBox MsgButton) {
    if (pv::g_sink != nullptr) {
        return pv::g_sink->MsgBox(Title, Msg, MsgButton);
    }
    const pv::ArrowWhileOpen arrow;
    return TfrmMsgbox::Run(pv::DialogParent(), pv::g_programDir, Title, Msg, MsgButton);
}
