// Obtaining an access token with the user's keys, and reusing a cached one at start.

#include <QString>
#include <chrono>
#include <exception>
#include <string>

#include "app/CallWaiter.h"
#include "app/main/Unit1.h"
#include "dialog/Messages.h"
#include "platform/Settings.h"
#include "token/TokenCache.h"
#include "token/TokenRequest.h"
#include "token/ValidToken.h"

namespace {

const QString kNoToken = QStringLiteral("    tok(Access Token)获取失败！");

QString FromUtf8(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

void TForm1::Button5Click(QObject* /*Sender*/) {
    if (!MayStartCall()) {
        return;
    }
    const CallText tok = Get_Token();
    if (tok.Cancelled()) {
        return;
    }
    // A failed attempt clears a token shown before.
    Edit_tok->setText(tok.text);
    if (TrimmedText(Edit_tok->text()).isEmpty()) {
        ShowMsgBox(kPromptTitle, kNoToken, TBtnMsgBox::MyError);
        Edit_tok->setFocus();
    }
}

TForm1::CallText TForm1::Get_Token() {
    const CallText none{.outcome = pv::CallResult::Outcome::Failed, .text = {}};
    const QString apiKey = TrimmedText(Edit_Api_Key->text());
    if (apiKey.isEmpty()) {
        ShowMsgBox(kPromptTitle, QStringLiteral("    Api Key(应用公钥)为空！"),
                   TBtnMsgBox::MyError);
        Edit_Api_Key->setFocus();
        return none;
    }
    const QString secretKey = TrimmedText(Edit_Secret_Key->text());
    if (secretKey.isEmpty()) {
        ShowMsgBox(kPromptTitle, QStringLiteral("    Secret Key(密钥)为空！"), TBtnMsgBox::MyError);
        Edit_Secret_Key->setFocus();
        return none;
    }

    const token::TokenSource source{.programDir = ProgramDir(),
                                    .service = pv::ReadServiceSettings(ProgramDir()),
                                    .apiKey = apiKey.toStdString(),
                                    .secretKey = secretKey.toStdString()};
    // The body as sent is made from the same keys; the memo shows it with the secret masked.
    Memo_tok_in->setPlainText(
        FromUtf8(token::MakeTokenRequestBody(source.apiKey, source.secretKey).shown));
    QString tok;
    const CallText answer = HttpPost_tok(source, tok);
    if (!tok.isEmpty()) {
        // The keys just proved good: kept when the user asked for it.
        RememberKeys(apiKey, secretKey);
    }
    if (answer.Cancelled()) {
        return answer;
    }
    Memo_tok_out->setPlainText(answer.text);
    return {.outcome = answer.outcome, .text = tok};
}

TForm1::CallText TForm1::HttpPost_tok(const token::TokenSource& source, QString& tok) {
    try {
        // A new token in any case: the user asked for one, or none is shown.
        const auto got = pv::WaitFor<token::TokenResult>(
            this, QStringLiteral("正在获取Access Token…"), [&](https::Cancellation& cancel) {
                return token::ValidToken(source, token::CacheUse::AskNew, tokenLimits, &cancel);
            });
        if (!Answered(got.call)) {
            return {.outcome = got.call.outcome, .text = {}};
        }
        if (got.token.empty()) {
            ShowMsgBox(kPromptTitle, kNoToken, TBtnMsgBox::MyError);
        } else {
            tok = FromUtf8(got.token);
        }
        if (!got.cacheError.empty()) {
            // Not cached, still used: the token stays shown, the answer does not.
            pv::ShowPlainMessage(FromUtf8(got.cacheError));
            return {.outcome = pv::CallResult::Outcome::Failed, .text = {}};
        }
        return {.outcome = got.call.outcome, .text = FromUtf8(got.call.answer)};
    } catch (const std::exception& e) {
        pv::ShowPlainMessage(QString::fromUtf8(e.what()));
        return {.outcome = pv::CallResult::Outcome::Failed, .text = {}};
    }
}

void TForm1::ReuseCachedToken() {
    // system_clock counts UTC, the zone of the stored date; the local wall clock would
    // shift the expiry by the zone's offset.
    const auto now =
        std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const std::string cached = token::ReuseCachedToken(programDir_, now);
    if (!cached.empty()) {
        Edit_tok->setText(QString::fromUtf8(cached.data(), static_cast<qsizetype>(cached.size())));
    }
}
