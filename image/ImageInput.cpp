// Choosing and clearing the picture and the URL.

#include "app/Unit1.h"

void TForm1::Button3Click(QObject* /*Sender*/) {}

void TForm1::Button1Click(QObject* /*Sender*/) {}

void TForm1::Button_urlClick(QObject* /*Sender*/) {}
