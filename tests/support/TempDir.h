#pragma once
// A temporary folder for one test case, removed with everything in it afterwards.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/ServiceConfig.h"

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

}  // namespace pvtest
