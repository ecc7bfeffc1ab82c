/*
 * Keeps one instance per user and display by giving both sides the same socket path, built from
 * the environment and the user's name. HandOver is the client side: it connects, writes one
 * request line and blocks until the reply or a timeout. InstanceServer is the listening side,
 * driven by the event loop: it answers each complete line and then emits Requested if it knows the
 * request. An empty path means there is no usable folder, and both sides then return false.
 */
#include "app/capture/SingleInstance.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QLocalSocket>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pv {

namespace {

// One line each way: the request, then "ok".
const QByteArray kRaise = "raise\n";
const QByteArray kCapture = "capture\n";
const QByteArray kOk = "ok\n";
constexpr qint64 kMaxLine = 64;
constexpr int kClientTimeoutMs = 5000;

// A variable that is set but empty counts as unset.
std::string EnvOr(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::move(fallback);
}

// A user without a passwd entry gets the numeric uid, so the name still tells users apart.
std::string UserName() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr) {
        return pw->pw_name;
    }
    return std::to_string(::getuid());
}

}  // namespace

std::optional<InstanceRequest> ParseCommandLine(std::span<char* const> args) {
    if (args.size() <= 1) {
        return InstanceRequest::Raise;
    }
    if (args.size() == 2 && std::strcmp(args[1], "--capture") == 0) {
        return InstanceRequest::Capture;
    }
    return std::nullopt;
}

QString InstanceName(std::string_view user, std::string_view display) {
    std::string name = "pellavine-";
    name += user;
    name += '-';
    name += display.empty() ? std::string_view("nodisplay") : display;
    // Starts after the fixed prefix and goes byte by byte: user "a/b" on display ":0" gives
    // "pellavine-a_b-:0", and a two-byte UTF-8 letter becomes "__".
    for (std::size_t i = std::strlen("pellavine-"); i < name.size(); ++i) {
        const char c = name[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
        if (!plain) {
            name[i] = '_';
        }
    }
    return QString::fromStdString(name);
}

QString InstanceSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
        return {};
    }
    // Others must not be able to reach or replace the socket.
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a folder is refused too. The mode must
    // match exactly: 0755 fails, and so does 0500.
    if (::lstat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0777) != 0700) {
        return {};
    }
    // Wayland first: under XWayland both are set and the session is the Wayland one.
    const std::string display = EnvOr("WAYLAND_DISPLAY", EnvOr("DISPLAY", ""));
    return QDir(QString::fromLocal8Bit(runtime)).filePath(InstanceName(UserName(), display));
}

bool HandOver(const QString& path, InstanceRequest request, int timeoutMs) {
    if (path.isEmpty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.write(request == InstanceRequest::Capture ? kCapture : kRaise);
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    // The reply may come in pieces. Each wait gets the full timeoutMs, so the whole call can last
    // longer than that.
    while (socket.bytesAvailable() < kOk.size()) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            return false;
        }
    }
    return socket.read(kOk.size()) == kOk;
}

InstanceServer::InstanceServer(QObject* parent) : QObject(parent) {
    // Takes effect only when set before listen().
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::Serve);
}

bool InstanceServer::Listen(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    // Asked first: listening replaces the socket file even when an instance is behind it.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(1000)) {
        return false;
    }
    // What is left is a socket file of an instance that ended without removing it.
    QLocalServer::removeServer(path);
    return server_.listen(path);
}

void InstanceServer::Serve() {
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A client that says nothing is not kept.
        QTimer::singleShot(kClientTimeoutMs, socket, &QLocalSocket::abort);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // readyRead can come with half a line, which stays buffered until its newline arrives;
            // more than kMaxLine bytes without one ends the connection.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxLine) {
                    socket->abort();
                }
                return;
            }
            const QByteArray line = socket->readLine(kMaxLine + 1);
            // Answered before the signal, as the client blocks in HandOver and a slot may take
            // long.
            socket->write(kOk);
            socket->flush();
            socket->disconnectFromServer();
            if (line == kCapture) {
                emit Requested(InstanceRequest::Capture);
            } else if (line == kRaise) {
                emit Requested(InstanceRequest::Raise);
            }
        });
    }
}

}  // namespace pv
