/*
 * Finds and starts what a test needs outside its own process. StandinProcess ties the helpers
 * together: it takes a port from FreeLoopbackPort, starts the program through StartLogged with
 * both output streams in one log, and reads that log until "listening" turns up. Callers look at
 * Ready() before they connect, since a start that fails does not throw.
 */
#include "support/Programs.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/TempDir.h"

extern char** environ;

namespace pvtest {

namespace fs = std::filesystem;

fs::path SourceRoot() {
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    // The first parent_path drops the program's name and the next two climb two folders:
    // /src/build/tests/prog gives /src.
    for (const fs::path& candidate :
         {fs::current_path(), exe.parent_path().parent_path().parent_path()}) {
        if (fs::exists(candidate / "scripts/make-demo-cert")) {
            return candidate;
        }
    }
    return {};
}

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / name;
        // An empty PATH entry, which a shell takes for the current folder, is passed over.
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

// Binding to port 0, left so by the zeroed addr, makes the kernel pick a free port, and
// getsockname then tells which. The socket is closed again so that a server can bind the port. 0
// means that none was found.
int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool found = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    close(fd);
    return found ? ntohs(addr.sin_port) : 0;
}

std::unique_ptr<ChildProcess> StartLogged(const std::vector<std::string>& args, const fs::path& log,
                                          const std::vector<std::string>& extraEnv,
                                          const fs::path& out) {
    ChildOptions options;
    options.argv = args;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    options.env = std::move(env);
    options.stderrFile = log;
    options.stdoutFile = out;
    options.append = true;
    return std::make_unique<ChildProcess>(options);
}

StandinProcess::StandinProcess(const fs::path& program, const fs::path& dir,
                               const std::string& apiKey, const std::string& secretKey,
                               const std::vector<std::string>& extra)
    : log_(dir / "standin.log"), port_(FreeLoopbackPort()) {
    std::vector<std::string> args{program.string(),
                                  "--listen",
                                  HostPort(),
                                  "--cert",
                                  (dir / "certs/server.pem").string(),
                                  "--key",
                                  (dir / "certs/server-key.pem").string(),
                                  "--api-key",
                                  apiKey,
                                  "--secret-key",
                                  secretKey};
    args.insert(args.end(), extra.begin(), extra.end());
    std::error_code ec;
    // StartLogged appends, so a log left from an earlier run would still contain "listening" and
    // end the wait below at once.
    fs::remove(log_, ec);
    process_ = StartLogged(args, log_, {}, log_);
    // 600 rounds of 50 ms make up the 30 s.
    for (int i = 0; i < 600 && Log().find("listening") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ready_ = Log().find("listening") != std::string::npos;
}

StandinProcess::~StandinProcess() {
    // SIGTERM lets the program end by itself, and Wait holds the destructor until it has.
    process_->Signal(SIGTERM);
    process_->Wait();
}

std::string StandinProcess::Log() const {
    return ReadFile(log_);
}

}  // namespace pvtest
