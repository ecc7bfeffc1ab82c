#pragma once
// A program started as a child process for a test or a benchmark: its standard output and
// error to files, its own environment and working folder. Killed and reaped if it is still
// running when the object goes away, so a failed check never leaves a process behind.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pvtest {

struct ChildOptions {
    std::vector<std::string> argv;  // argv[0] is the program's path
    // The child's environment ("NAME=value"); absent: this process's own.
    std::optional<std::vector<std::string>> env;
    // Empty: inherited. Read from this file otherwise.
    std::filesystem::path stdinFile;
    // Empty: inherited. The same file for both: one file, written in the order of the writes.
    std::filesystem::path stdoutFile;
    std::filesystem::path stderrFile;
    bool append = false;            // add to the files instead of starting them empty
    std::filesystem::path workDir;  // empty: this process's
};

class ChildProcess {
public:
    // Started() tells whether the program could be started.
    explicit ChildProcess(const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    void Signal(int signal) const;

    // The exit status once it has ended: the exit code, or 128 + the signal that ended it.
    std::optional<int> TryWait();
    int Wait();
    // Empty when it is still running after the time given.
    std::optional<int> WaitFor(std::chrono::milliseconds time);
    // Ended by a signal rather than an exit (only meaningful once it has ended).
    bool Signalled() const { return signalled_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    bool signalled_ = false;
};

}  // namespace pvtest
