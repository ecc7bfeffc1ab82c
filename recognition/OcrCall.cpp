// The call to the OCR service.

#include <QString>
#include <exception>
#include <string>
#include <string_view>

#include "app/Unit1.h"
#include "dialog/Messages.h"
#include "platform/HttpsClient.h"
#include "platform/Settings.h"
#include "platform/Text.h"

QString TForm1::HttpPost(pv::TRequestType RequestType, const QString& token,
                         const std::string& inStr) {
    try {
        const pv::ServiceSettings service = pv::ReadServiceSettings(ProgramDir());
        // The token goes into the query as it is: the service issues URL-safe tokens.
        const std::string url = "https://" + service.ocrHost + "/rest/2.0/ocr/v1/" +
                                std::string(RequestTypeToString(RequestType)) +
                                "?access_token=" + token.toStdString();
        https::Options options;
        options.contentType = "application/x-www-form-urlencoded";
        options.connectTimeoutMs = timeouts.ocrConnectMs;
        options.readTimeoutMs = timeouts.ocrReadMs;
        options.caFile = service.caFile;

        const https::Response response = https::Post(url, inStr, options);
        // An answer that is not UTF-8 is no answer; the caller reports the failure.
        if (!pv::IsValidUtf8(response.body)) {
            return {};
        }
        // QString::fromUtf8 drops a leading byte-order mark; the answer keeps it.
        std::string_view bytes = response.body;
        QString text;
        if (bytes.starts_with("\xEF\xBB\xBF")) {
            text = QChar(0xFEFF);
            bytes.remove_prefix(3);
        }
        return text + QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    } catch (const std::exception& e) {
        pv::ShowPlainMessage(QString::fromUtf8(e.what()));
        return {};
    }
}
