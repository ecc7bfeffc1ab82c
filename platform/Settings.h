#pragma once
// The settings folder, and config.cfg in it: read when needed, never written.

#include <filesystem>
#include <string>

namespace pv {

inline constexpr const char* kConfigFileName = "config.cfg";
inline constexpr const char* kDefaultServiceHost = "aip.baidubce.com";

struct ServiceSettings {
    std::string tokenHost;  // host or host:port
    std::string ocrHost;    // host or host:port
    std::string caFile;     // extra authorities; empty: the system's alone
    std::string proxy;      // http:// or socks5:// URL for both calls; empty: direct
};

// The folder of config.cfg and Token.ini. A portable copy keeps them beside the executable:
// when either file is already there or the folder is writable. Otherwise (an installed
// copy) $XDG_CONFIG_HOME/pellavine, or ~/.config/pellavine when that variable is unset or
// not absolute; that folder is created for the user alone (mode 0700) when missing.
// xdgConfigHome and home are the environment's values, or null.
std::filesystem::path SettingsDir(const std::filesystem::path& executableDir,
                                  const char* xdgConfigHome, const char* home);
// The same with the executable folder's writability given (root may write anywhere).
std::filesystem::path SettingsDir(const std::filesystem::path& executableDir,
                                  bool executableDirWritable, const char* xdgConfigHome,
                                  const char* home);

ServiceSettings ReadServiceSettings(const std::filesystem::path& programDir);

// What follows a screen capture: the recognition, and copying its text. Both on unless the
// key in [capture] is 0.
struct CaptureSettings {
    bool run = true;
    bool copy = true;
};
CaptureSettings ReadCaptureSettings(const std::filesystem::path& programDir);

// [par] size clamped to 8..10; 9 for a missing file, section, key or a non-integer.
int ReadMsgBoxFontSize(const std::filesystem::path& programDir);

// [service] qps of config.cfg in the settings folder: the account's requests a second; 0 when
// absent, not a number or negative.
double ReadConfiguredQps(const std::filesystem::path& programDir);

}  // namespace pv
