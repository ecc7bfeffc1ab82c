/*
 * Starts a program with posix_spawn and follows it until it is reaped. The constructor turns the
 * options into argument and environment arrays and a list of file actions, which the child carries
 * out before the program runs. The process id is set only on success, and the other methods do
 * nothing without it. Once TryWait or Wait has stored the exit status, no more signals or waits
 * are sent, since the system may give the id to another process.
 */
#include "support/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace pvtest {
namespace {

// The pointers lead into the given strings, so that vector must outlive the result and stay
// unchanged. The closing null marks the end of the array for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// posix_spawn's file actions, destroyed with the object.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    void Open(int fd, const std::filesystem::path& file, bool append) {
        posix_spawn_file_actions_addopen(&actions_, fd, file.c_str(),
                                         O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0600);
    }
    void Read(int fd, const std::filesystem::path& file) {
        posix_spawn_file_actions_addopen(&actions_, fd, file.c_str(), O_RDONLY, 0);
    }
    void Duplicate(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
    void ChangeDir(const std::filesystem::path& dir) {
        posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str());
    }
    const posix_spawn_file_actions_t* Get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) {
    if (options.argv.empty()) {
        return;
    }
    std::vector<std::string> args = options.argv;
    std::vector<char*> argv = Pointers(args);
    std::vector<std::string> env = options.env.value_or(std::vector<std::string>{});
    std::vector<char*> envp = Pointers(env);
    FileActions actions;
    if (!options.stdinFile.empty()) {
        actions.Read(0, options.stdinFile);
    }
    if (!options.stderrFile.empty()) {
        actions.Open(2, options.stderrFile, options.append);
    }
    // Standard error is opened first, so standard output can share its descriptor. Opening the
    // file twice would give two write positions, and the streams could overwrite each other.
    if (!options.stdoutFile.empty() && options.stdoutFile == options.stderrFile) {
        actions.Duplicate(2, 1);
    } else if (!options.stdoutFile.empty()) {
        actions.Open(1, options.stdoutFile, options.append);
    }
    // Added last, as actions run in order: relative file paths above resolve against this
    // process's folder.
    if (!options.workDir.empty()) {
        actions.ChangeDir(options.workDir);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], actions.Get(), nullptr, argv.data(),
                    options.env ? envp.data() : environ) == 0) {
        pid_ = pid;
    }
}

ChildProcess::~ChildProcess() {
    if (Started() && !status_) {
        kill(pid_, SIGKILL);
        Wait();
    }
}

void ChildProcess::Signal(int signal) const {
    if (Started() && !status_) {
        kill(pid_, signal);
    }
}

std::optional<int> ChildProcess::TryWait() {
    if (!Started() || status_) {
        return status_;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        signalled_ = WIFSIGNALED(status);
        // Exit code 3 gives 3, and SIGKILL (9) gives 137. A program may also exit with 137 itself,
        // which signalled_ tells apart.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
}

int ChildProcess::Wait() {
    if (!Started()) {
        return -1;
    }
    if (!status_) {
        int status = 0;
        pid_t waited = -1;
        // A signal handled by this process can interrupt the wait, which is then repeated.
        do {
            waited = waitpid(pid_, &status, 0);
        } while (waited == -1 && errno == EINTR);
        if (waited != pid_) {
            return -1;
        }
        signalled_ = WIFSIGNALED(status);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return *status_;
}

std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (!TryWait() && Started() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Looks once more, for a child that ended during the last sleep.
    return TryWait();
}

}  // namespace pvtest
