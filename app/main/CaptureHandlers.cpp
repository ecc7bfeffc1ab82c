// Reading what is on the screen: starting a capture, and what follows its region.

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <functional>
#include <string>
#include <utility>

#include "app/Application.h"
#include "app/CallWaiter.h"
#include "app/capture/CaptureGeometry.h"
#include "app/capture/ScreenCapture.h"
#include "app/capture/SingleInstance.h"
#include "app/main/Unit1.h"
#include "dialog/Messages.h"
#include "platform/Settings.h"
#include "recognition/RecognisedText.h"

namespace {

// Runs `then` once no modal window is open, watching windows as they are hidden.
class AfterModalWindows : public QObject {
public:
    // What finds one already waiting (the class has no meta-object of its own).
    static constexpr const char* kName = "pellavine-after-modal-windows";

    AfterModalWindows(QObject* owner, std::function<void()> then)
        : QObject(owner), then_(std::move(then)) {
        setObjectName(kName);
        qApp->installEventFilter(this);
    }
    ~AfterModalWindows() override { qApp->removeEventFilter(this); }
    AfterModalWindows(const AfterModalWindows&) = delete;
    AfterModalWindows& operator=(const AfterModalWindows&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            // A dialog is hidden before its exec() returns: looked at from the outer loop.
            QTimer::singleShot(0, this, [this] {
                if (then_ && QApplication::activeModalWidget() == nullptr) {
                    const std::function<void()> then = std::move(then_);
                    then_ = nullptr;
                    deleteLater();
                    then();
                }
            });
        }
        return false;
    }

private:
    std::function<void()> then_;
};

}  // namespace

void TForm1::InstallCapture() {
    capture_ = new pv::ScreenCapture(this);
    connect(Button_capture, &QPushButton::clicked, this,
            [this] { pv::Guarded([&] { Button_captureClick(Button_capture); }); });
    auto* key = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A), this);
    key->setContext(Qt::WindowShortcut);
    connect(key, &QShortcut::activated, this,
            [this] { pv::Guarded([&] { Button_captureClick(this); }); });

    connect(capture_, &pv::ScreenCapture::Taken, this,
            [this](const QImage& region) { pv::Guarded([&] { TakeScreenRegion(region); }); });
    connect(capture_, &pv::ScreenCapture::Failed, this, [](const QString& reason) {
        // The picture chosen before stays.
        pv::ShowPlainMessage(QStringLiteral("无法截取屏幕：") + reason);
    });
}

void TForm1::Button_captureClick(QObject* /*Sender*/) {
    // A running call keeps its input rules; a capture already under way is not restarted.
    if (!MayStartCall() || capture_->Running()) {
        return;
    }
    capture_->Start(this);
}

void TForm1::InstanceRequested(pv::InstanceRequest request) {
    if (capture_->Running()) {
        return;  // the overlay stays in front
    }
    switch (request) {
        case pv::InstanceRequest::Raise:
            pv::BringToFront(this);
            return;
        case pv::InstanceRequest::Capture:
            Button_captureClick(this);
            return;
    }
}

void TForm1::TakeScreenRegion(const QImage& region) {
    if (!MayStartCall() ||
        !TakePicture(region, QStringLiteral("屏幕截图 ") + pv::SizeText(region.size()))) {
        return;
    }
    const pv::CaptureSettings settings = pv::ReadCaptureSettings(ProgramDir());
    if (!settings.run) {
        return;
    }
    RunCapturedPicture(settings);
}

void TForm1::RunCapturedPicture(const pv::CaptureSettings& settings) {
    // A capture may have begun while a message was open: no run starts behind it, where its
    // wait and answer would come before the message is answered. It runs once it is.
    if (QApplication::activeModalWidget() != nullptr) {
        if (findChild<QObject*>(AfterModalWindows::kName, Qt::FindDirectChildrenOnly) == nullptr) {
            new AfterModalWindows(this, [this, settings] {  // owned by the window
                pv::Guarded([&] { RunCapturedPicture(settings); });
            });
        }
        return;
    }
    if (!MayStartCall()) {
        return;
    }
    // The run clears the box before its call and fills it with the answer: a box untouched
    // by this run holds an older answer, whose text is not this capture's.
    bool answered = false;
    const auto watch =
        connect(Memo_out, &QPlainTextEdit::textChanged, this, [&answered] { answered = true; });
    Button2Click(this);
    disconnect(watch);
    if (settings.copy && answered) {
        if (const std::string text = pv::RecognisedText(Memo_out->toPlainText().toStdString());
            !text.empty()) {
            QGuiApplication::clipboard()->setText(QString::fromStdString(text));
        }
    }
    pv::BringToFront(this);
}
