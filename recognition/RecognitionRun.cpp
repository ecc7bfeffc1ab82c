// The recognition run behind "开始识别".

#include "app/Unit1.h"

void TForm1::Button2Click(QObject* /*Sender*/) {}
