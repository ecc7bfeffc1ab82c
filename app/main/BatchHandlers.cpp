// Many pictures from the main window: "批量识别…", and what is dropped or chosen for a batch.

#include <QPoint>
#include <QStringList>

#include "app/batch/BatchWindow.h"
#include "app/main/Unit1.h"

void TForm1::Button_batchClick(QObject* /*Sender*/) {
    OpenBatchWindow({});
}

BatchWindow* TForm1::OpenBatchWindow(const QStringList& inputs) {
    // One batch window at a time; one closed during its run is on its way out.
    BatchWindow* window = nullptr;
    for (BatchWindow* open : findChildren<BatchWindow*>(Qt::FindDirectChildrenOnly)) {
        if (!open->Closing()) {
            window = open;
        }
    }
    if (window == nullptr) {
        // Owned by the main window, deleted when closed.
        window = new BatchWindow(this, [this] { return CurrentBatchSetup(); });
        connect(window, &BatchWindow::TokenObtained, this,
                [this](const QString& token) { Edit_tok->setText(token); });
        connect(window, &BatchWindow::AnswerChosen, this, [this](const QString& answer) {
            ShowAnswer(answer);
            raise();
            activateWindow();
        });
        window->move(frameGeometry().topLeft() + QPoint(40, 40));
    }
    window->show();
    window->raise();
    window->activateWindow();
    window->AddInputs(inputs);
    return window;
}

BatchSetup TForm1::CurrentBatchSetup() const {
    return BatchSetup{
        .kindName = ComboBox_RequestType->currentText(),
        .values = RunValues(),
        .token = TrimmedText(Edit_tok->text()).toStdString(),
        .apiKey = TrimmedText(Edit_Api_Key->text()).toStdString(),
        .secretKey = TrimmedText(Edit_Secret_Key->text()).toStdString(),
        .programDir = programDir_,
        .ocrLimits = ocrLimits,
        .tokenLimits = tokenLimits,
    };
}
