#pragma once
// A temporary folder for one test case, removed with everything in it afterwards.

#include <filesystem>
#include <string>
#include <string_view>

namespace pvtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes bytes to a file in the folder and returns its full path.
    std::filesystem::path Write(std::string_view name, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& file);

// The text of a config.cfg that sends the token and the recognition requests to hostPort (a
// server of the test's own) and trusts the certificate authority in caFile; extraLines
// ("qps=2\r\n") go into the same [service] section.
std::string ServiceConfig(std::string_view hostPort, std::string_view caFile,
                          std::string_view extraLines = {});

}  // namespace pvtest
