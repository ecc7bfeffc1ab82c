/*
 * Starts a dbus-daemon from a configuration written into the object's own temporary folder, then
 * polls the file that takes its standard output until the address is there. A missing program or a
 * failed start is kept in problem_ rather than thrown, so callers look at Problem() before they
 * use Address().
 */
#include "support/PrivateBus.h"

#include <chrono>
#include <thread>

#include "support/Programs.h"
#include "support/Timing.h"

namespace pvtest {

PrivateBus::PrivateBus() {
    const std::string daemon = FindProgram("dbus-daemon");
    if (daemon.empty()) {
        problem_ = "dbus-daemon is not installed";
        return;
    }
    const auto config = dir_.Write(
        "bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:dir=" +
            dir_.path().string() +
            "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
    const auto addressFile = dir_ / "bus.address";
    ChildOptions options;
    options.argv = {daemon, "--nofork", "--print-address", "--config-file=" + config.string()};
    options.stdoutFile = addressFile;
    options.stderrFile = dir_ / "bus.log";
    daemon_ = std::make_unique<ChildProcess>(options);
    // The address is its first line of output, once it listens.
    const auto end = std::chrono::steady_clock::now() + Scaled(std::chrono::milliseconds(5000));
    // Waiting for the newline, not just for some text, keeps a half-written address from being
    // taken for the whole one.
    while (ReadFile(addressFile).find('\n') == std::string::npos) {
        if (std::chrono::steady_clock::now() > end || daemon_->TryWait()) {
            problem_ = "dbus-daemon did not start: " + ReadFile(dir_ / "bus.log");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string printed = ReadFile(addressFile);
    address_ = printed.substr(0, printed.find('\n'));
}

// Members go in reverse order of declaration: daemon_ ends before dir_ removes the folder that
// holds its socket and log.
PrivateBus::~PrivateBus() = default;

}  // namespace pvtest
