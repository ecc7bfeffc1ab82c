/*
 * Asks the desktop portal for one screenshot and reduces whatever happens to a single answer.
 * Start subscribes to the Response signal on a path worked out beforehand, then sends the call.
 * The call's reply carries only the request's path; the picture comes later, as a file URI in the
 * signal. A failed call, the timer and the signal all lead to Finish, where the first to arrive
 * wins.
 */
#include "app/capture/PortalScreenshot.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QImageReader>
#include <QRandomGenerator>
#include <QUrl>
#include <utility>

namespace pv {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// The portal's answer codes.
constexpr uint kSuccess = 0;
constexpr uint kUserCancelled = 1;

PortalAnswer Failure(const QString& reason) {
    return {PortalAnswer::Kind::Failed, {}, reason};
}

}  // namespace

// The colon goes and dots become underscores because an element of a D-Bus object path may hold
// only letters, digits and underscores.
QString PortalRequestPath(const QString& uniqueName, const QString& token) {
    QString sender = uniqueName;
    if (sender.startsWith(QLatin1Char(':'))) {
        sender.remove(0, 1);
    }
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

PortalScreenshot::PortalScreenshot(QDBusConnection bus, std::chrono::milliseconds limit,
                                   QObject* parent)
    : QObject(parent), bus_(std::move(bus)), limit_(limit) {
    // Lets the answer travel through queued connections, which copy arguments by their registered
    // type.
    qRegisterMetaType<pv::PortalAnswer>();
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        Finish(Failure(
            QStringLiteral("桌面门户在 %1 秒内没有应答").arg(double(limit_.count()) / 1000.0)));
    });
}

void PortalScreenshot::Start() {
    if (!bus_.isConnected()) {
        // Reported from the event loop, like every other answer.
        QTimer::singleShot(0, this, [this] {
            Finish(Failure(QStringLiteral("无法连接会话总线：") + bus_.lastError().message()));
        });
        return;
    }
    // Runs across both the call and the wait for the signal, as a successful reply does not stop
    // it; only Finish does.
    timer_.start(limit_);
    // The signal is listened for before asking, so that a quick answer is not missed.
    const QString token = QStringLiteral("pellavine%1").arg(QRandomGenerator::global()->generate());
    Listen(PortalRequestPath(bus_.baseService(), token));

    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Screenshot"));
    // The portal builds the request's path from this token, so it must be the same one that went
    // into the path listened on above.
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("interactive"), false}};
    call << QString() << options;
    // The bus's own time-out comes after ours, so that silence is reported in our words.
    auto* watcher =
        new QDBusPendingCallWatcher(bus_.asyncCall(call, int(limit_.count()) + 1000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        OnCallAnswered(w);
        // Deleted later because the watcher is still emitting its own signal here.
        w->deleteLater();
    });
}

void PortalScreenshot::Listen(const QString& path) {
    // Only one path is subscribed at a time, so Finish has just requestPath_ to disconnect.
    if (!requestPath_.isEmpty()) {
        bus_.disconnect(kService, requestPath_, kRequestInterface, QStringLiteral("Response"), this,
                        SLOT(OnResponse(uint, QVariantMap)));
    }
    requestPath_ = path;
    bus_.connect(kService, requestPath_, kRequestInterface, QStringLiteral("Response"), this,
                 SLOT(OnResponse(uint, QVariantMap)));
}

void PortalScreenshot::OnCallAnswered(QDBusPendingCallWatcher* watcher) {
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        Finish(Failure(reply.error().message()));
        return;
    }
    // Older portals choose the path themselves.
    if (const QString path = reply.value().path(); path != requestPath_ && !finished_) {
        // Skipped once finished, since Finish has already disconnected and a new subscription
        // would outlive it.
        Listen(path);
    }
}

void PortalScreenshot::OnResponse(uint response, const QVariantMap& results) {
    // Kept apart from the other codes so that a refusal carries no reason and is not reported as a
    // failure.
    if (response == kUserCancelled) {
        Finish({PortalAnswer::Kind::Refused, {}, {}});
        return;
    }
    if (response != kSuccess) {
        Finish(Failure(QStringLiteral("桌面门户未能截取屏幕")));
        return;
    }
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    // A missing "uri" gives an empty URL, which is not a local file either, so it ends here too.
    if (!uri.isLocalFile()) {
        Finish(Failure(QStringLiteral("桌面门户没有给出截图文件")));
        return;
    }
    QImageReader reader(uri.toLocalFile());
    QImage picture = reader.read();
    if (picture.isNull()) {
        Finish(Failure(
            QStringLiteral("无法读取截图 %1：%2").arg(uri.toLocalFile(), reader.errorString())));
        return;
    }
    Finish({PortalAnswer::Kind::Picture, std::move(picture), {}});
}

void PortalScreenshot::Finish(const PortalAnswer& answer) {
    if (finished_) {
        return;
    }
    // Set before the signal goes out, so that a late reply, response or time-out, or a call made
    // from a receiver, cannot emit a second answer.
    finished_ = true;
    timer_.stop();
    bus_.disconnect(kService, requestPath_, kRequestInterface, QStringLiteral("Response"), this,
                    SLOT(OnResponse(uint, QVariantMap)));
    emit Finished(answer);
}

}  // namespace pv
