// "记住密钥": the two keys kept in the system keyring, filled in at start, forgotten when the
// box is unchecked. Every keyring job runs asynchronously with a time limit, so the window
// never waits for the keyring; a keyring that is missing or refuses keeps nothing, and the
// window says so once per attempt.

#include <QCheckBox>
#include <QLineEdit>
#include <QString>
#include <QTimer>
#include <chrono>
#include <string>

#include "app/main/Unit1.h"
#include "dialog/Messages.h"
#include "token/Keyring.h"

namespace {

const QString kTitle = QStringLiteral("提示");

QString FromUtf8(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The headline, then the keyring's own reason on a line of its own.
void SayKeyringFailed(const QString& headline, const token::KeyringOutcome& outcome) {
    ShowMsgBox(kTitle, headline + QStringLiteral("\n") + FromUtf8(outcome.reason),
               TBtnMsgBox::MyWarning);
}

}  // namespace

void TForm1::FillStoredKeys() {
    // Asked once the window is on the screen: loading the keyring's library and reaching the
    // bus are no part of the first paint.
    QTimer::singleShot(0, this, [this] {
        // A keyring that cannot be read at start is no news: nothing was kept, or it will say
        // so when the user asks it to keep something.
        token::ReadStoredKeys(this, keyringLimit, [this](const token::KeyringOutcome& outcome) {
            if (outcome.status != token::KeyringOutcome::Status::Done) {
                return;
            }
            // Keys typed while the keyring was answering win over the stored ones.
            if (!Edit_Api_Key->text().isEmpty() || !Edit_Secret_Key->text().isEmpty()) {
                return;
            }
            Edit_Api_Key->setText(FromUtf8(outcome.keys.apiKey));
            Edit_Secret_Key->setText(FromUtf8(outcome.keys.secretKey));  // masked by the box
            CheckBox_remember_keys->setChecked(true);
        });
    });
}

void TForm1::RememberKeys(const QString& apiKey, const QString& secretKey) {
    if (!CheckBox_remember_keys->isChecked()) {
        return;
    }
    token::StoreKeys(this, {.apiKey = apiKey.toStdString(), .secretKey = secretKey.toStdString()},
                     keyringLimit, [this](const token::KeyringOutcome& outcome) {
                         if (outcome.status == token::KeyringOutcome::Status::Unavailable) {
                             // Nothing is kept, so the box no longer says otherwise; checking
                             // it again tries again with the next token.
                             CheckBox_remember_keys->setChecked(false);
                             SayKeyringFailed(QStringLiteral("系统密钥环不可用，密钥未保存。"),
                                              outcome);
                         }
                     });
}

void TForm1::CheckBox_remember_keysClick(QObject* /*Sender*/) {
    if (CheckBox_remember_keys->isChecked()) {
        return;  // kept with the next token obtained with the typed keys
    }
    token::EraseStoredKeys(this, keyringLimit, [](const token::KeyringOutcome& outcome) {
        if (outcome.status == token::KeyringOutcome::Status::Unavailable) {
            SayKeyringFailed(QStringLiteral("系统密钥环不可用，密钥未删除。"), outcome);
        }
    });
}
