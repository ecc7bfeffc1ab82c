/*
 * Builds the service in stages: look for the programs, lay out a home, start the bus, start the
 * keyring daemon, then poll until org.freedesktop.secrets has an owner on the bus. A stage that
 * fails leaves its reason in problem_ and ends the constructor there. Tool() runs the helper
 * programs with Environment(), so the readiness check, Lock() and Entries() all talk to the
 * private bus and not to the desktop's.
 */
#include "support/PrivateKeyring.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/Programs.h"
#include "support/Timing.h"

namespace pvtest {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits for `ready`, polling, at most `limit`.
template <class Ready>
bool WaitUntil(std::chrono::milliseconds limit, Ready ready) {
    const auto end = std::chrono::steady_clock::now() + Scaled(limit);
    // The condition is tested before the clock, so it runs at least once; a slow call to it can
    // carry the wait past the limit.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

PrivateKeyring::PrivateKeyring(Start start) {
    const std::string keyringDaemon = FindProgram("gnome-keyring-daemon");
    // This comes before the BusOnly return, so a bus without a keyring needs all three programs
    // too. The first one missing, in this order, is the one reported.
    for (const auto& [program, path] : {std::pair{"gnome-keyring-daemon", keyringDaemon},
                                        std::pair{"dbus-send", FindProgram("dbus-send")},
                                        std::pair{"secret-tool", FindProgram("secret-tool")}}) {
        if (path.empty()) {
            problem_ = std::string(program) + " is not installed";
            return;
        }
    }
    for (const char* sub : {"home", "home/data", "home/config", "home/cache", "run"}) {
        fs::create_directories(dir_ / sub);
    }
    // This folder becomes XDG_RUNTIME_DIR, which has to be open to its owner alone.
    fs::permissions(dir_ / "run", fs::perms::owner_all);

    bus_ = std::make_unique<PrivateBus>();
    if (!bus_->Problem().empty()) {
        problem_ = bus_->Problem();
        return;
    }
    // Has to be set before Environment() is called, as that puts it among the daemon's variables.
    address_ = bus_->Address();
    if (start == Start::BusOnly) {
        return;
    }

    // The password on standard input creates the login keyring, unlocked.
    const fs::path password = dir_.Write("password", "pellavine-test-password");
    ChildOptions daemon;
    daemon.argv = {keyringDaemon, "--foreground", "--unlock", "--components=secrets"};
    daemon.env = Environment();
    daemon.stdinFile = password;
    daemon.stdoutFile = daemon.stderrFile = dir_ / "keyring.log";
    keyring_ = std::make_unique<ChildProcess>(daemon);
    // NameHasOwner answers without an error whether or not the name is taken, so the reply's text
    // decides and not the exit status.
    const auto owned = [&] {
        const auto reply =
            Tool({FindProgram("dbus-send"), "--session", "--print-reply",
                  "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
        return reply && reply->find("boolean true") != std::string::npos;
    };
    if (!WaitUntil(5s, owned)) {
        problem_ = "gnome-keyring-daemon did not come up: " + ReadFile(dir_ / "keyring.log");
    }
}

PrivateKeyring::~PrivateKeyring() {
    keyring_.reset();  // before the bus it is on
    bus_.reset();
}

std::string PrivateKeyring::BusVariable() const {
    return "DBUS_SESSION_BUS_ADDRESS=" + address_;
}

void PrivateKeyring::UseInThisProcess() const {
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

// The home and the XDG folders all lie in dir_, so what the daemon and the tools store there goes
// away with the object.
std::vector<std::string> PrivateKeyring::Environment() const {
    const char* path = std::getenv("PATH");
    return {BusVariable(),
            "HOME=" + (dir_ / "home").string(),
            "XDG_DATA_HOME=" + (dir_ / "home/data").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "home/config").string(),
            "XDG_CACHE_HOME=" + (dir_ / "home/cache").string(),
            "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
            std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")};
}

// Output passes through tool.out, which the calls share, so it is read back before returning. An
// empty string means the tool succeeded and printed nothing; nullopt means it did not start or did
// not end with status 0 in time.
std::optional<std::string> PrivateKeyring::Tool(const std::vector<std::string>& argv) const {
    const fs::path out = dir_ / "tool.out";
    ChildOptions options;
    options.argv = argv;
    options.env = Environment();
    options.stdinFile = "/dev/null";
    options.stdoutFile = out;
    options.stderrFile = dir_ / "tool.err";
    ChildProcess tool(options);
    if (!tool.Started() || tool.WaitFor(Scaled(std::chrono::milliseconds(5s))) != 0) {
        return std::nullopt;
    }
    return ReadFile(out);
}

// True means that the service answered the call without an error; the reply itself is not looked
// at.
bool PrivateKeyring::Lock() const {
    return Tool({FindProgram("dbus-send"), "--session", "--print-reply",
                 "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                 "org.freedesktop.Secret.Service.Lock",
                 "array:objpath:/org/freedesktop/secrets/collection/login"})
        .has_value();
}

void PrivateKeyring::StopService() {
    keyring_.reset();  // killed and reaped: its name has left the bus
}

// A line starting with "[" opens an entry, and the label and secret lines after it fill the latest
// one. A failed search gives an empty list, just as one without a match does.
std::vector<PrivateKeyring::Entry> PrivateKeyring::Entries(const std::string& service) const {
    // secret-tool prints each item as "[path]", then "label = ...", "secret = ..." and more.
    const auto listing = Tool({FindProgram("secret-tool"), "search", "--all", "server", service});
    std::vector<Entry> entries;
    std::stringstream lines(listing.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("[")) {
            entries.emplace_back();
        } else if (!entries.empty() && line.starts_with("label = ")) {
            // 8 is the length of "label = ", as 9 is that of "secret = " below: "label = abc"
            // leaves "abc".
            entries.back().label = line.substr(8);
        } else if (!entries.empty() && line.starts_with("secret = ")) {
            entries.back().secret = line.substr(9);
        }
    }
    return entries;
}

}  // namespace pvtest
