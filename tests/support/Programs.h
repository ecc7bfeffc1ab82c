#pragma once
// What benchmarks and tests that run programs need around them: the source tree, a program
// found on PATH, a free loopback port, a program started with its output logged, and the
// local OCR service started on loopback and stopped at the end.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace pvtest {

// The source tree's root: the working folder, or the one above a build folder that holds
// the program; empty when neither has scripts/make-demo-cert.
std::filesystem::path SourceRoot();

// A program's full path from PATH, as a shell finds it (children are started without one);
// empty when it is not installed.
std::string FindProgram(const std::string& name);

// A TCP port on 127.0.0.1 that was free when asked.
int FreeLoopbackPort();

// args started with this process's environment plus extraEnv ("NAME=value"), its standard
// error appended to log and its standard output to out (which may be log).
std::unique_ptr<ChildProcess> StartLogged(const std::vector<std::string>& args,
                                          const std::filesystem::path& log,
                                          const std::vector<std::string>& extraEnv = {},
                                          const std::filesystem::path& out = "/dev/null");

// pellavine-standin (program) on a free loopback port with the certificate and key that
// scripts/make-demo-cert made in dir/certs, the keys given and the extra options; its output
// in dir/standin.log, started afresh. Waits up to 30 s for it to listen; SIGTERM at the end.
class StandinProcess {
public:
    StandinProcess(const std::filesystem::path& program, const std::filesystem::path& dir,
                   const std::string& apiKey, const std::string& secretKey,
                   const std::vector<std::string>& extra = {});
    ~StandinProcess();
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    bool Ready() const { return ready_; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Log() const;

private:
    std::filesystem::path log_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

}  // namespace pvtest
