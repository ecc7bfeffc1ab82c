#pragma once
// The desktop portal's Screenshot interface over D-Bus, for Wayland, where a program may not
// read the screen itself: one non-interactive screenshot, answered by the Response signal
// of the portal's request object, whose "uri" names the PNG file.

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <chrono>

class QDBusPendingCallWatcher;

namespace pv {

struct PortalAnswer {
    enum class Kind { Picture, Refused, Failed };
    Kind kind = Kind::Failed;
    QImage picture;  // Picture
    QString reason;  // Failed: why, for the user
};

class PortalScreenshot : public QObject {
    Q_OBJECT

public:
    // limit: how long the portal may take to answer before the capture is given up.
    PortalScreenshot(QDBusConnection bus, std::chrono::milliseconds limit,
                     QObject* parent = nullptr);

    // Asks once; Finished follows exactly once, later, from the event loop.
    void Start();

signals:
    void Finished(const pv::PortalAnswer& answer);

private slots:
    void OnResponse(uint response, const QVariantMap& results);

private:
    void OnCallAnswered(QDBusPendingCallWatcher* watcher);
    // Listens for the Response signal of the request object at path.
    void Listen(const QString& path);
    void Finish(const PortalAnswer& answer);

    QDBusConnection bus_;
    std::chrono::milliseconds limit_;
    QTimer timer_;
    QString requestPath_;
    bool finished_ = false;
};

// The object path on which the portal answers a request with this handle token, for a
// connection with this unique name (":1.42" gives ".../request/1_42/<token>").
QString PortalRequestPath(const QString& uniqueName, const QString& token);

}  // namespace pv

Q_DECLARE_METATYPE(pv::PortalAnswer)
