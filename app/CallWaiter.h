#pragma once
// Waiting for a call to the service without freezing the window: the call runs on a worker
// thread while the handler that made it waits in a local event loop, so the handler still
// returns only after its last step. Meanwhile the window repaints, user input to it is
// discarded (never replayed later), and after a moment a small window offers "取消".

#include <QString>
#include <functional>

#include "platform/HttpsClient.h"

class QWidget;

namespace pv {

// True while a handler waits for a call; a second call cannot start meanwhile.
bool CallUnderWay();

// The wait before the window "请稍候" shows.
inline constexpr int kWaitWindowDelayMs = 500;

// Runs work(cancel) on a worker thread and returns when it has ended, with the busy cursor
// meanwhile. "取消" (or Esc) in the wait window cancels `cancel`; work must then end promptly. An
// exception that work throws is thrown again here.
void WaitForCall(QWidget* window, const QString& waitingText,
                 const std::function<void(https::Cancellation& cancel)>& work);

// The same for work that returns a value.
template <class R, class F>
R WaitFor(QWidget* window, const QString& waitingText, F&& work) {
    R result{};
    WaitForCall(window, waitingText, [&](https::Cancellation& cancel) { result = work(cancel); });
    return result;
}

}  // namespace pv
