// The call to the OCR service.

#include "app/Unit1.h"

QString TForm1::HttpPost(pv::TRequestType /*RequestType*/, const QString& /*token*/,
                         const std::string& /*inStr*/) {
    return {};
}
