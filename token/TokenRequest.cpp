// Obtaining an access token with the user's keys.

#include "app/Unit1.h"

void TForm1::Button5Click(QObject* /*Sender*/) {}

QString TForm1::Get_Token() { return {}; }

QString TForm1::HttpPost_tok(const QString& /*URL*/, const std::string& /*inStr*/,
                             QString& /*tok*/) {
    return {};
}
