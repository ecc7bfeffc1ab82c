// The recognition run behind "开始识别": token, input checks, body, call, display; and the
// call to the OCR service.

#include <QPlainTextEdit>
#include <QString>
#include <exception>
#include <string>
#include <string_view>

#include "app/CallWaiter.h"
#include "app/main/Unit1.h"
#include "dialog/Messages.h"
#include "platform/Json.h"
#include "platform/Settings.h"
#include "recognition/OcrCall.h"
#include "recognition/RequestBody.h"

namespace {

void Tell(const QString& msg) {
    ShowMsgBox(kPromptTitle, msg, TBtnMsgBox::MyError);
}

// Copies the window's state into plain values. Button2Click passes one such copy to both BuildBody
// and RememberRun, so the remembered run matches the request sent. A list with no selection gives
// an empty string.
pv::RunInputs ReadInputs(const TForm1& f) {
    pv::RunInputs in;
    in.imagePath = f.Edit_image->text().toStdString();
    in.imageParam = f.Fstr_TYWZ;
    in.url = f.Edit_url->text().toStdString();
    in.languageType = f.ComboBox_language_type->currentText().toStdString();
    in.idCardSide = f.ComboBox_id_card_side->currentText().toStdString();
    in.vehicleLicenseSide = f.ComboBox_vehicle_license_side->currentText().toStdString();
    in.detectDirection = f.CheckBox_detect_direction->isChecked();
    in.detectLanguage = f.CheckBox_detect_language->isChecked();
    in.probability = f.CheckBox_probability->isChecked();
    in.accuracy = f.CheckBox_accuracy->isChecked();
    in.recognizeGranularity = f.CheckBox_recognize_granularity->isChecked();
    in.vertexesLocation = f.CheckBox_vertexes_location->isChecked();
    in.detectRisk = f.CheckBox_detect_risk->isChecked();
    in.wordsType = f.CheckBox_words_type->isChecked();
    in.unifiedValidPeriod = f.CheckBox_unified_valid_period->isChecked();
    in.multiDetect = f.CheckBox_multi_detect->isChecked();
    in.rkvBusiness = f.CheckBox_rkv_business->isChecked();
    in.location = f.CheckBox_location->isChecked();
    return in;
}

// A Chinese sentence that says what to check, before the client's own text; nothing for the
// failures that text explains alone (a status line, an unreadable file).
QString FailureSentence(https::Failure kind) {
    switch (kind) {
        case https::Failure::Timeout:
            return QStringLiteral("连接服务超时，请检查网络后重试。");
        case https::Failure::NoConnection:
            return QStringLiteral("无法连接到服务，请检查网络连接和 config.cfg 中的地址。");
        case https::Failure::NameNotResolved:
            return QStringLiteral("无法解析服务器名称，请检查网络连接和 config.cfg 中的地址。");
        case https::Failure::CertificateRefused:
            return QStringLiteral("服务器的证书未通过验证，连接已中止。");
        case https::Failure::ProxyRefused:
            return QStringLiteral(
                "代理服务器拒绝了连接或要求输入密码，请检查 config.cfg 中的代理设置。");
        // Leaves the sentence empty, and Answered then shows the client's text alone.
        case https::Failure::Other:
            break;
    }
    return {};
}

}  // namespace

pv::RunInputs TForm1::RunValues() const {
    return ReadInputs(*this);
}

// The handlers ask this themselves because the window's shortcuts reach them without going through
// a button.
bool TForm1::MayStartCall() const {
    return !pv::CallUnderWay();
}

// True only when there is an answer to use. A cancelled call ends silently and a failed one has
// its message shown here, so callers need only pass the outcome on.
bool TForm1::Answered(const pv::CallResult& result) {
    switch (result.outcome) {
        case pv::CallResult::Outcome::Cancelled:
            return false;
        case pv::CallResult::Outcome::Failed: {
            const QString text = QString::fromUtf8(result.failure.data(),
                                                   static_cast<qsizetype>(result.failure.size()));
            const QString sentence = FailureSentence(result.failureKind);
            // A timeout, for example, shows the Chinese sentence on the first line and the
            // client's own text below it.
            pv::ShowPlainMessage(sentence.isEmpty() ? text : sentence + '\n' + text);
            return false;
        }
        case pv::CallResult::Outcome::Answered:
            break;
    }
    return true;
}

// Gets a token if none is shown, checks the inputs, posts the body and shows the answer. Any step
// that is cancelled or refused ends the run there.
void TForm1::Button2Click(QObject* /*Sender*/) {
    if (!MayStartCall()) {
        return;
    }
    // A token already in the box is used as it stands; only a blank box leads to a token call.
    if (TrimmedText(Edit_tok->text()).isEmpty()) {
        const CallText tok = Get_Token();
        if (tok.Cancelled()) {
            return;
        }
        Edit_tok->setText(tok.text);
    }
    // Tests the box again because Get_Token returns empty text when a key is missing or its call
    // fails.
    if (TrimmedText(Edit_tok->text()).isEmpty()) {
        Tell(QStringLiteral("    tok(Access Token)获取失败！"));
        return;
    }

    // Cleared only once a token is there, so a cancelled or failed token call leaves the earlier
    // answer on display. An input refused below leaves the box empty.
    Memo_out->clear();
    QString answer;
    if (const pv::RequestKind* kind =
            pv::FindRequestKind(ComboBox_RequestType->currentText().toStdString())) {
        // Read after the token call, so the values are those in the window when the body is built.
        const pv::RunInputs in = ReadInputs(*this);
        switch (pv::CheckInputs(*kind, in)) {
            case pv::InputCheck::Ok:
                break;
            case pv::InputCheck::NoPicture:
                Tell(QStringLiteral("    请选择图片！"));
                Edit_image->setFocus();
                return;
            case pv::InputCheck::NoPictureOrUrl:
                Tell(QStringLiteral("    请选择图片或者填入URL！"));
                Edit_image->setFocus();
                return;
            case pv::InputCheck::NoIdCardSide:
                Tell(QStringLiteral("    请选择身份证正反面！"));
                ComboBox_id_card_side->setFocus();
                return;
        }
        const std::string body = pv::BuildBody(*kind, in);
        const CallText posted = HttpPost(kind->member, TrimmedText(Edit_tok->text()), body);
        // Leaves before RememberRun, so the last run kept is still the one before the cancelled
        // call.
        if (posted.Cancelled()) {
            return;
        }
        answer = posted.text;
        // A failed call gets here too, with empty text. Its picture can still be opened, while
        // OutputMenu disables the PDF entry for an empty answer.
        RememberRun(in, answer);
    }
    // With an unknown kind or a failed call the answer is empty, and ShowAnswer reports the
    // failure.
    ShowAnswer(answer);
}

namespace {

// Filled once, without an undo record: a copy of megabytes would be kept for nothing.
void Fill(QPlainTextEdit* box, const QString& text) {
    box->setUndoRedoEnabled(false);
    box->setPlainText(text);
    box->setUndoRedoEnabled(true);
}

}  // namespace

// Blank text is reported as a failed recognition, JSON is shown formatted, and anything else is
// shown raw with the error passed on.
void TForm1::ShowAnswer(const QString& answer) {
    const QString trimmed = TrimmedText(answer);
    if (trimmed.isEmpty()) {
        Fill(Memo_out, answer);
        Tell(QStringLiteral("    文字识别失败！"));
        return;
    }
    // Only an answer that is not JSON is shown raw: laying out one line of megabytes costs
    // seconds, and the formatted text replaces it at once anyway.
    std::string formatted;
    try {
        formatted = json::FormatText(trimmed.toStdString());
    } catch (...) {
        // The raw answer stays visible behind the reader's error, shown by the default
        // error display.
        Fill(Memo_out, answer);
        // Passes through Button2Click to the pv::Guarded wrapper around the handler, which shows
        // the message.
        throw;
    }
    Fill(Memo_out, QString::fromStdString(formatted));
}

// Reports a failure itself and returns the outcome with empty text; no std::exception leaves it.
TForm1::CallText TForm1::HttpPost(pv::TRequestType RequestType, const QString& token,
                                  const std::string& inStr) {
    try {
        // Asked for on each call and inside the try, so settings that cannot be read end as a
        // message and a Failed outcome.
        const pv::ServiceSettings service = pv::ReadServiceSettings(ProgramDir());
        const std::string tokenText = token.toStdString();
        // The work refers to the locals above and to the caller's body by reference, so they have
        // to stay alive until it is done.
        const auto result = pv::WaitFor<pv::CallResult>(
            this, QStringLiteral("正在识别…"), [&](https::Cancellation& cancel) {
                return pv::Recognize(service, RequestType, tokenText, inStr, ocrLimits, &cancel);
            });
        if (!Answered(result)) {
            return {.outcome = result.outcome, .text = {}};
        }
        // QString::fromUtf8 drops a leading byte-order mark; the answer keeps it.
        std::string_view bytes = result.answer;
        QString text;
        // The mark is three bytes in UTF-8 but one QChar. Of a 10-byte answer that starts with it,
        // 3 bytes become U+FEFF and the other 7 are decoded below. RememberRun takes the mark off
        // its own copy.
        if (bytes.starts_with("\xEF\xBB\xBF")) {
            text = QChar(0xFEFF);
            bytes.remove_prefix(3);
        }
        return {
            .outcome = result.outcome,
            .text = text + QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()))};
    } catch (const std::exception& e) {
        pv::ShowPlainMessage(QString::fromUtf8(e.what()));
        // Failed is not Cancelled, so Button2Click carries on with the empty text, remembers the
        // run and lets ShowAnswer report it.
        return {.outcome = pv::CallResult::Outcome::Failed, .text = {}};
    }
}
