#pragma once
// The application object and the default display of errors that escape an event handler.

#include <QApplication>
#include <QString>
#include <exception>
#include <filesystem>
#include <thread>

namespace pv {

// Reads fontconfig's configuration and caches (about 10 ms: most of what the first caption
// costs) and adds Wine's Tahoma where the system has none, on a thread of its own that starts
// before QApplication's constructor loads the platform plugin; Join() waits for it.
class FontConfigWarmUp {
protected:
    FontConfigWarmUp();
    void Join();

private:
    std::jthread thread_;
};

}  // namespace pv

// The warm-up comes first among the bases, so that it starts before QApplication's set-up.
class Application : private pv::FontConfigWarmUp, public QApplication {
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
