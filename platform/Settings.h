#pragma once
// config.cfg in the program folder: read when needed, never written.

#include <filesystem>
#include <string>

namespace pv {

inline constexpr const char* kConfigFileName = "config.cfg";
inline constexpr const char* kDefaultServiceHost = "aip.baidubce.com";

struct ServiceSettings {
    std::string tokenHost;  // host or host:port
    std::string ocrHost;    // host or host:port
    std::string caFile;     // extra authorities; empty: the system's alone
};

ServiceSettings ReadServiceSettings(const std::filesystem::path& programDir);

// [par] size clamped to 8..10; 9 for a missing file, section, key or a non-integer.
int ReadMsgBoxFontSize(const std::filesystem::path& programDir);

}  // namespace pv
