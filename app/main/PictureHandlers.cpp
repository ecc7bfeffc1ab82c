// The picture window "识别结果图片": what the main window keeps of its last run, and opening
// the window on it (the output box's "查看图片" and Ctrl+I).

#include <memory>
#include <string>

#include "app/CallWaiter.h"
#include "app/main/Unit1.h"
#include "app/picture/ResultPictureWindow.h"
#include "recognition/RequestBody.h"

namespace {

pv::ResultPictureWindow* PictureWindowOf(const TForm1& form) {
    return form.findChild<pv::ResultPictureWindow*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace

void TForm1::RememberRun(const pv::RunInputs& in, const QString& answer) {
    auto run = std::make_shared<pv::RunRecord>();
    // The same rule as the body's: a picture named in the box is what was sent.
    if (!TrimmedText(QString::fromStdString(in.imagePath)).isEmpty()) {
        run->source = pv::RunRecord::Source::Picture;
        run->imageParameter = in.imageParam;
    } else if (!TrimmedText(QString::fromStdString(in.url)).isEmpty()) {
        run->source = pv::RunRecord::Source::Url;
    }
    QString text = TrimmedText(answer);
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    run->answer = text.toStdString();
    lastRun_ = std::move(run);

    // An open window follows the runs; a closed one catches up when it is opened again.
    if (pv::ResultPictureWindow* window = PictureWindowOf(*this); window && window->isVisible()) {
        window->ShowRun(lastRun_);
    }
}

void TForm1::Action_showPictureExecute(QObject* /*Sender*/) {
    if (pv::CallUnderWay() || !lastRun_) {
        return;
    }
    pv::ResultPictureWindow* window = PictureWindowOf(*this);
    if (window == nullptr) {
        window = new pv::ResultPictureWindow(this);  // owned by the main window
    }
    window->show();
    window->ShowRun(lastRun_);
    window->raise();
    window->activateWindow();
}
