/*
 * Catches whatever an event handler throws before it reaches Qt's event loop, and shows it as an
 * error message.
 */
#include "platform/Application.h"

#include <QCoreApplication>

#include "dialog/Messages.h"

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        pv::ShowCurrentException();
        return false;
    }
}

namespace pv {

// Call only inside a catch block: the bare throw rethrows the exception being handled, and without
// one it ends the program.
void ShowCurrentException() noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            ShowErrorMessage(QString::fromUtf8(e.what()));
        } catch (...) {
            ShowErrorMessage(QStringLiteral("Unknown error"));
        }
    } catch (...) {
        // Nothing more can be shown when the error display itself fails.
    }
}

// Call after the Application is constructed; before that Qt returns an empty path.
std::filesystem::path ExecutableDir() {
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
}

}  // namespace pv
