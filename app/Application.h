#pragma once
// The application object and the default display of errors that escape an event handler.

#include <QApplication>
#include <QString>
#include <exception>
#include <filesystem>

class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    // A backstop: an exception that a handler let through is shown, never unwound
    // further through Qt's event loop.
    bool notify(QObject* receiver, QEvent* event) override;
};

namespace pv {

// Shows what() of the current exception through the default error display.
void ShowCurrentException() noexcept;

// Runs an event handler; an exception that escapes it is shown in an error box and the
// program keeps running.
template <class F>
void Guarded(F&& handler) noexcept {
    try {
        handler();
    } catch (...) {
        ShowCurrentException();
    }
}

// The folder of the running executable, with a trailing separator's meaning.
std::filesystem::path ExecutableDir();

}  // namespace pv
