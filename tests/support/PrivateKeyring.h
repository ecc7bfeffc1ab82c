#pragma once
// A Secret Service of the test's own: a private session bus (PrivateBus) and, on it,
// gnome-keyring-daemon with its keyring in a temporary home, unlocked with a test password on
// its standard input. Both are killed with the object.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/PrivateBus.h"
#include "support/TempDir.h"

namespace pvtest {

class PrivateKeyring {
public:
    enum class Start { Unlocked, BusOnly };  // BusOnly: no Secret Service on the bus
    explicit PrivateKeyring(Start start = Start::Unlocked);
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Why the keyring could not be had here (a program missing, a daemon that did not come
    // up); empty when it runs.
    const std::string& Problem() const { return problem_; }
    // "DBUS_SESSION_BUS_ADDRESS=...", for a child's environment.
    std::string BusVariable() const;
    // This process's keyring jobs go to this bus; call it before the first one, which the
    // keyring library connects with once.
    void UseInThisProcess() const;

    // Locks the default collection, as the desktop does after a while or on the screen lock.
    bool Lock() const;
    // Ends the Secret Service; the bus stays, with nobody answering for the keyring.
    void StopService();

    struct Entry {
        std::string label;
        std::string secret;
    };
    // The items whose "server" attribute is `service` (how QtKeychain files them), with the
    // label the keyring shows and the secret.
    std::vector<Entry> Entries(const std::string& service) const;

private:
    // Runs a tool on the bus; its standard output, or nothing when it failed.
    std::optional<std::string> Tool(const std::vector<std::string>& argv) const;
    std::vector<std::string> Environment() const;

    TempDir dir_;
    std::string address_;
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<ChildProcess> keyring_;
    std::string problem_;
};

}  // namespace pvtest
