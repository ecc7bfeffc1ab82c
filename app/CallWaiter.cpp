#include "app/CallWaiter.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <exception>
#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "app/BusyCursor.h"
#include "ui_WaitDialog.h"

namespace pv {
namespace {

bool underWay = false;

// The longest wait for the window system to give the window back its activation.
constexpr int kActivationWaitMs = 250;

class UnderWay {
public:
    UnderWay() { underWay = true; }
    ~UnderWay() { underWay = false; }
    UnderWay(const UnderWay&) = delete;
    UnderWay& operator=(const UnderWay&) = delete;
};

class WaitDialog : public QDialog, public Ui::TWaitDialog {
public:
    explicit WaitDialog(QWidget* parent) : QDialog(parent) {
        setupUi(this);
        connect(Button_cancel, &QPushButton::clicked, this, &QDialog::reject);
    }
};

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::NativeGesture:
        case QEvent::InputMethod:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::Close:
            return true;
        default:
            return false;
    }
}

// Eats user input meant for anything but the wait window, before any widget sees it: input
// to a busy window would otherwise be queued and replayed once the call has ended. A close
// request for the busy window is eaten too, but reported to onClose.
class InputDiscarder : public QObject {
public:
    InputDiscarder(const QWidget* allowed, const QWidget* busyWindow, std::function<void()> onClose)
        : allowed_(allowed), busyWindow_(busyWindow), onClose_(std::move(onClose)) {
        qApp->installEventFilter(this);
    }
    ~InputDiscarder() override { qApp->removeEventFilter(this); }
    InputDiscarder(const InputDiscarder&) = delete;
    InputDiscarder& operator=(const InputDiscarder&) = delete;

    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (!IsUserInput(event->type()) || Allowed(receiver)) {
            return false;
        }
        if (event->type() == QEvent::Close && IsBusyWindow(receiver)) {
            onClose_();
        }
        return true;
    }

private:
    bool IsBusyWindow(const QObject* receiver) const {
        return busyWindow_ != nullptr &&
               (receiver == busyWindow_ || receiver == busyWindow_->windowHandle());
    }

    bool Allowed(const QObject* receiver) const {
        if (receiver->isWidgetType()) {
            const auto* w = static_cast<const QWidget*>(receiver);
            return w == allowed_ || allowed_->isAncestorOf(w);
        }
        if (receiver->isWindowType()) {
            return receiver == allowed_->windowHandle();
        }
        return false;  // shortcuts and actions of the window
    }

    const QWidget* allowed_;
    const QWidget* busyWindow_;
    std::function<void()> onClose_;
};

// Joins the worker on every way out; a worker still running is cancelled first.
class Worker {
public:
    Worker(https::Cancellation& cancel, std::function<void()> body)
        : cancel_(cancel), thread_(std::move(body)) {}
    ~Worker() {
        if (thread_.joinable()) {
            cancel_.Cancel();
            thread_.join();
        }
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

private:
    https::Cancellation& cancel_;
    std::thread thread_;
};

// Activates the window and waits a moment for the window system to do it: activation
// arrives as an event, and the handler must find its window active when it goes on.
void ActivateNow(QWidget* window) {
    window->activateWindow();
    if (window->isActiveWindow()) {
        return;
    }
    QEventLoop wait;
    const QMetaObject::Connection activated =
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &wait, [&wait, window] {
            if (window->isActiveWindow()) {
                wait.quit();
            }
        });
    QTimer::singleShot(kActivationWaitMs, &wait, &QEventLoop::quit);
    wait.exec();
    QObject::disconnect(activated);
}

}  // namespace

bool CallUnderWay() {
    return underWay;
}

void WaitForCall(QWidget* window, const QString& waitingText,
                 const std::function<void(https::Cancellation& cancel)>& work) {
    if (underWay) {
        throw std::logic_error("A call to the service is already under way");
    }
    const UnderWay flag;
    const BusyCursor busy;
    const QPointer<QWidget> wasActive = QApplication::activeWindow();
    https::Cancellation cancel;
    WaitDialog dialog(window);
    dialog.Label_wait->setText(waitingText);
    const QMetaObject::Connection cancelOnReject =
        QObject::connect(&dialog, &QDialog::rejected, [&cancel] { cancel.Cancel(); });
    // Closing the window cancels the call like "取消"; the window closes once the handler
    // that waits here has ended.
    QPointer<QWidget> closeAfterwards;
    QWidget* const busyWindow = window != nullptr ? window->window() : nullptr;
    const InputDiscarder discarder(&dialog, busyWindow, [&] {
        closeAfterwards = busyWindow;
        cancel.Cancel();
    });

    QEventLoop loop;
    std::atomic<bool> done{false};
    bool opened = false;
    QTimer showLater;
    showLater.setSingleShot(true);
    QObject::connect(&showLater, &QTimer::timeout, &dialog, [&] {
        if (!done.load()) {
            opened = true;
            // Not modal: a modal window makes the platform drop the busy window's close
            // request (the title bar's ×), and the discarder eats its input already.
            dialog.show();
        }
    });
    showLater.start(kWaitWindowDelayMs);

    std::exception_ptr failure;
    {
        const Worker worker(cancel, [&] {
            try {
                work(cancel);
            } catch (...) {
                failure = std::current_exception();
            }
            done.store(true);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        // Ends when the worker is done, or early when the application quits; the worker is
        // then cancelled and joined.
        loop.exec();
    }
    showLater.stop();
    QObject::disconnect(cancelOnReject);
    if (opened) {
        dialog.hide();
        // The handler goes on at once (a message, a focus move): its window must be active
        // again now, not whenever the window system gets round to it.
        if (wasActive != nullptr && wasActive->isVisible()) {
            ActivateNow(wasActive);
        }
    }
    if (closeAfterwards != nullptr) {
        QTimer::singleShot(0, closeAfterwards, [closeAfterwards] {
            if (closeAfterwards != nullptr) {
                closeAfterwards->close();
            }
        });
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace pv
