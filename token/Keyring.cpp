#include "token/Keyring.h"

#include <qt6keychain/keychain.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>
#include <memory>
#include <utility>

namespace token {

namespace {

// Both keys in one entry: stored, read and erased together, so that a half-kept pair never
// exists, and a locked keyring prompts once.
const QString kEntryKey = QStringLiteral("keys");
const QString kApiKeyField = QStringLiteral("api_key");
const QString kSecretKeyField = QStringLiteral("secret_key");

QString FromUtf8(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

KeyringOutcome Unavailable(std::string reason) {
    return {.status = KeyringOutcome::Status::Unavailable, .keys = {}, .reason = std::move(reason)};
}

// The job's own failure, in the keyring's words when it gave any.
KeyringOutcome Failure(const QKeychain::Job& job) {
    if (job.error() == QKeychain::EntryNotFound) {
        return {.status = KeyringOutcome::Status::NotFound, .keys = {}, .reason = {}};
    }
    std::string reason = job.errorString().toStdString();
    if (reason.empty()) {
        reason = "keyring error " + std::to_string(static_cast<int>(job.error()));
    }
    return Unavailable(std::move(reason));
}

// Jobs delete themselves once they end (autoDelete). They are owned by the application
// object rather than by `context`: a job deleted while the keyring still works on it would
// leave the keyring library calling into freed memory.
template <class JobType>
JobType* MakeJob() {
    QObject* owner = QCoreApplication::instance();
    if (owner != nullptr && owner->thread() != QThread::currentThread()) {
        owner = nullptr;  // a child must live on its parent's thread; autoDelete still ends it
    }
    auto* job = new JobType(QString::fromLatin1(kKeyringService), owner);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);  // never a plain settings file in the keyring's place
    job->setKey(kEntryKey);
    return job;
}

// Starts the job and calls done once: with what `outcome` makes of the finished job, or with
// Unavailable when the limit passes first.
void Run(QKeychain::Job* job, QObject* context, std::chrono::milliseconds limit,
         std::function<KeyringOutcome(const QKeychain::Job&)> outcome, KeyringDone done) {
    auto pending = std::make_shared<KeyringDone>(std::move(done));
    // Whichever comes first takes the callback; the other finds it gone.
    auto deliver = [pending](const KeyringOutcome& result) {
        if (*pending) {
            const KeyringDone callback = std::exchange(*pending, nullptr);
            callback(result);
        }
    };
    // Owned by context; deleted once either end comes, so the other end must not assume it.
    const QPointer<QTimer> timer = new QTimer(context);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, context, [deliver, limit, timer] {
        timer->deleteLater();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        deliver(Unavailable("the keyring gave no answer within " +
                            (seconds > 0 ? std::to_string(seconds) + " s"
                                         : std::to_string(limit.count()) + " ms")));
    });
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [deliver, outcome = std::move(outcome), timer](QKeychain::Job* finished) {
                         if (timer) {
                             timer->stop();
                             timer->deleteLater();
                         }
                         deliver(outcome(*finished));
                     });
    timer->start(limit);
    job->start();
}

// A store or an erase: done, or the keyring's failure.
KeyringOutcome DoneOrFailure(const QKeychain::Job& finished) {
    return finished.error() == QKeychain::NoError
               ? KeyringOutcome{.status = KeyringOutcome::Status::Done, .keys = {}, .reason = {}}
               : Failure(finished);
}

}  // namespace

void ReadStoredKeys(QObject* context, std::chrono::milliseconds limit, KeyringDone done) {
    auto* job = MakeJob<QKeychain::ReadPasswordJob>();
    Run(
        job, context, limit,
        [](const QKeychain::Job& finished) {
            if (finished.error() != QKeychain::NoError) {
                return Failure(finished);
            }
            const auto& read = static_cast<const QKeychain::ReadPasswordJob&>(finished);
            const QJsonObject stored = QJsonDocument::fromJson(read.textData().toUtf8()).object();
            StoredKeys keys{.apiKey = stored.value(kApiKeyField).toString().toStdString(),
                            .secretKey = stored.value(kSecretKeyField).toString().toStdString()};
            if (keys.apiKey.empty() || keys.secretKey.empty()) {
                // Not an entry of ours as written: nothing usable is stored.
                return KeyringOutcome{
                    .status = KeyringOutcome::Status::NotFound, .keys = {}, .reason = {}};
            }
            return KeyringOutcome{
                .status = KeyringOutcome::Status::Done, .keys = std::move(keys), .reason = {}};
        },
        std::move(done));
}

void StoreKeys(QObject* context, const StoredKeys& keys, std::chrono::milliseconds limit,
               KeyringDone done) {
    auto* job = MakeJob<QKeychain::WritePasswordJob>();
    QJsonObject entry;
    entry.insert(kApiKeyField, FromUtf8(keys.apiKey));
    entry.insert(kSecretKeyField, FromUtf8(keys.secretKey));
    job->setTextData(QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact)));
    Run(job, context, limit, DoneOrFailure, std::move(done));
}

void EraseStoredKeys(QObject* context, std::chrono::milliseconds limit, KeyringDone done) {
    auto* job = MakeJob<QKeychain::DeletePasswordJob>();
    Run(job, context, limit, DoneOrFailure, std::move(done));
}

KeyringOutcome ReadStoredKeysNow(std::chrono::milliseconds limit) {
    QObject context;
    QEventLoop loop;
    KeyringOutcome result;
    bool ended = false;
    ReadStoredKeys(&context, limit, [&](const KeyringOutcome& outcome) {
        result = outcome;
        ended = true;
        loop.quit();
    });
    if (!ended) {
        loop.exec();
    }
    return result;
}

}  // namespace token
