// Many pictures from the main window: "批量识别…", and what is dropped or chosen for a batch.

#include <QPoint>
#include <QStringList>

#include "app/BatchWindow.h"
#include "app/Unit1.h"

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
        window = new BatchWindow(this);  // owned by the main window, deleted when closed
        window->move(frameGeometry().topLeft() + QPoint(40, 40));
    }
    window->show();
    window->raise();
    window->activateWindow();
    window->AddInputs(inputs);
    return window;
}
