// Obtaining an access token with the user's keys.

#include <QString>
#include <exception>
#include <string>

#include "app/Unit1.h"
#include "dialog/Messages.h"
#include "image/HttpEncode.h"
#include "platform/BusyCursor.h"
#include "platform/HttpsClient.h"
#include "platform/Json.h"
#include "platform/Settings.h"
#include "token/TokenCache.h"

namespace {

const QString kTitle = QStringLiteral("提示");
const QString kNoToken = QStringLiteral("    tok(Access Token)获取失败！");

QString FromUtf8(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

void TForm1::Button5Click(QObject* /*Sender*/) {
    const pv::BusyCursor busy;
    // A failed attempt clears a token shown before.
    Edit_tok->setText(Get_Token());
    if (TrimmedText(Edit_tok->text()).isEmpty()) {
        ShowMsgBox(kTitle, kNoToken, TBtnMsgBox::MyError);
        Edit_tok->setFocus();
    }
}

QString TForm1::Get_Token() {
    const QString apiKey = TrimmedText(Edit_Api_Key->text());
    if (apiKey.isEmpty()) {
        ShowMsgBox(kTitle, QStringLiteral("    Api Key(应用公钥)为空！"), TBtnMsgBox::MyError);
        Edit_Api_Key->setFocus();
        return {};
    }
    const QString secretKey = TrimmedText(Edit_Secret_Key->text());
    if (secretKey.isEmpty()) {
        ShowMsgBox(kTitle, QStringLiteral("    Secret Key(密钥)为空！"), TBtnMsgBox::MyError);
        Edit_Secret_Key->setFocus();
        return {};
    }

    // The keys are form-encoded so that "&", "=", "+" and non-ASCII characters arrive as
    // typed instead of splitting the body.
    const std::string head =
        "grant_type=client_credentials&client_id=" + pv::HTTPEncode(apiKey.toStdString());
    const std::string body = head + "&client_secret=" + pv::HTTPEncode(secretKey.toStdString());
    // The secret never shows: one asterisk per character typed.
    const auto secretLength = static_cast<qsizetype>(secretKey.toUcs4().size());
    Memo_tok_in->setPlainText(FromUtf8(head) + QStringLiteral("&client_secret=") +
                              QString(secretLength, QLatin1Char('*')));

    const pv::ServiceSettings service = pv::ReadServiceSettings(ProgramDir());
    QString tok;
    const QString answer = HttpPost_tok(
        QString::fromStdString("https://" + service.tokenHost + "/oauth/2.0/token"), body, tok);
    Memo_tok_out->setPlainText(answer);
    return tok;
}

QString TForm1::HttpPost_tok(const QString& URL, const std::string& inStr, QString& tok) {
    try {
        https::Options options;  // no content type: the token request carries none
        options.connectTimeoutMs = timeouts.tokenConnectMs;
        options.readTimeoutMs = timeouts.tokenReadMs;
        options.caFile = pv::ReadServiceSettings(ProgramDir()).caFile;
        const https::Response response = https::Post(URL.toStdString(), inStr, options);

        // Shown leniently; the reader parses what is shown, so memo, token and cache agree.
        const QString text = FromUtf8(response.body);
        const QByteArray utf8 = text.toUtf8();
        const json::Document doc =
            json::Parse(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
        const std::string accessToken = json::MemberAsText(doc, "access_token");
        if (accessToken.empty()) {
            ShowMsgBox(kTitle, kNoToken, TBtnMsgBox::MyError);
        } else {
            tok = FromUtf8(accessToken);
            token::WriteTokenCache(ProgramDir(), accessToken, response.Header("Date"),
                                   json::MemberAsText(doc, "expires_in"));
        }
        return text;
    } catch (const std::exception& e) {
        pv::ShowPlainMessage(QString::fromUtf8(e.what()));
        return {};
    }
}
