#pragma once
// A session bus of the test's own: dbus-daemon with a configuration that activates nothing
// (no desktop service starts behind the test's back), listening in a temporary folder.
// Killed with the object.

#include <memory>
#include <string>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace pvtest {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Why the bus could not be had here; empty when it runs.
    const std::string& Problem() const { return problem_; }
    // The address to connect to ("unix:path=...,guid=...").
    const std::string& Address() const { return address_; }

private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
    std::string problem_;
};

}  // namespace pvtest
