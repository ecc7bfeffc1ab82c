#pragma once
// One running instance per user and display: the first pellavine listens on a local socket
// in the user's runtime folder; a later one hands its request over and exits.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pv {

enum class InstanceRequest { Raise, Capture };

// The request of pellavine's command line: none (Raise) or "--capture"; nullopt for
// anything else.
std::optional<InstanceRequest> ParseCommandLine(std::span<char* const> args);
inline constexpr const char* kUsage = "usage: pellavine [--capture | --help]";

// The socket's file name for a user on a display; characters that do not belong in a file
// name become "_".
QString InstanceName(std::string_view user, std::string_view display);

// The socket's path: the name in $XDG_RUNTIME_DIR (which must be a folder of this user's
// alone, mode 0700), or an empty string when there is no such folder.
QString InstanceSocketPath();

// Hands the request to the instance listening at path; true once it has taken it.
bool HandOver(const QString& path, InstanceRequest request, int timeoutMs = 5000);

class InstanceServer : public QObject {
    Q_OBJECT

public:
    explicit InstanceServer(QObject* parent = nullptr);
    // Listens at path, replacing a socket file that no instance answers on.
    bool Listen(const QString& path);

signals:
    void Requested(pv::InstanceRequest request);

private:
    void Serve();
    QLocalServer server_;
};

}  // namespace pv
