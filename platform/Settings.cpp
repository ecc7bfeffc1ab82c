/*
 * Chooses the folder that holds the configuration and reads typed settings from it. Each reader
 * opens the file anew and keeps nothing between calls, so an edit takes effect at the next read.
 * Values that are blank, out of range or malformed are replaced by usable ones instead of being
 * reported.
 */
#include "platform/Settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/Ini.h"
#include "platform/Text.h"

namespace pv {

ServiceSettings ReadServiceSettings(const std::filesystem::path& programDir) {
    const ini::IniFile cfg(programDir / kConfigFileName);
    ServiceSettings s;
    s.tokenHost = Trim(cfg.ReadString("service", "token_host", kDefaultServiceHost));
    s.ocrHost = Trim(cfg.ReadString("service", "ocr_host", kDefaultServiceHost));
    // The default is applied again after trimming, so a value of nothing but blanks cannot leave
    // the host empty.
    if (s.tokenHost.empty()) {
        s.tokenHost = kDefaultServiceHost;
    }
    if (s.ocrHost.empty()) {
        s.ocrHost = kDefaultServiceHost;
    }
    s.proxy = Trim(cfg.ReadString("service", "proxy", ""));
    s.caFile = Trim(cfg.ReadString("service", "ca_file", ""));
    // A relative path counts from the settings folder, not from the process's working directory:
    // "ca.pem" becomes programDir/ca.pem.
    if (!s.caFile.empty() && std::filesystem::path(s.caFile).is_relative()) {
        s.caFile = (programDir / s.caFile).string();
    }
    return s;
}

std::filesystem::path SettingsDir(const std::filesystem::path& executableDir,
                                  const char* xdgConfigHome, const char* home) {
    return SettingsDir(executableDir, ::access(executableDir.c_str(), W_OK) == 0, xdgConfigHome,
                       home);
}

std::filesystem::path SettingsDir(const std::filesystem::path& executableDir,
                                  bool executableDirWritable, const char* xdgConfigHome,
                                  const char* home) {
    namespace fs = std::filesystem;
    // The error_code overloads keep the file checks from throwing; a path that cannot be examined
    // counts as missing.
    std::error_code ec;
    if (executableDirWritable || fs::exists(executableDir / kConfigFileName, ec) ||
        fs::exists(executableDir / "Token.ini", ec)) {
        return executableDir;
    }
    // Relative values are to be ignored, as the XDG base directories say.
    fs::path base;
    if (xdgConfigHome != nullptr && fs::path(xdgConfigHome).is_absolute()) {
        base = xdgConfigHome;
    } else if (home != nullptr && fs::path(home).is_absolute()) {
        base = fs::path(home) / ".config";
    } else {
        return executableDir;  // nowhere better: writes fail there with a clear message
    }
    const fs::path dir = base / "pellavine";
    if (!fs::is_directory(dir, ec)) {
        // A base folder that we create is the user's alone, as the XDG rules want it, and
        // so is ours. A failure shows as "Unable to write to ..." at the first write.
        if (!fs::exists(base, ec) && fs::create_directories(base, ec)) {
            // Only a base folder created just now gets its mode changed; one that already existed
            // keeps the permissions the user gave it. The base must exist before mkdir, which
            // creates a single level.
            fs::permissions(base, fs::perms::owner_all, ec);
        }
        ::mkdir(dir.c_str(), 0700);
    }
    return dir;
}

CaptureSettings ReadCaptureSettings(const std::filesystem::path& programDir) {
    const ini::IniFile cfg(programDir / kConfigFileName);
    CaptureSettings s;
    // Any non-zero integer switches the step on, so 2 or -1 works like 1.
    s.run = cfg.ReadInteger("capture", "run", 1) != 0;
    s.copy = cfg.ReadInteger("capture", "copy", 1) != 0;
    return s;
}

int ReadMsgBoxFontSize(const std::filesystem::path& programDir) {
    const ini::IniFile cfg(programDir / kConfigFileName);
    int size = cfg.ReadInteger("par", "size", 9);
    // Both bounds are applied in turn: 12 becomes 10, and 3 becomes 8.
    size = std::min(size, 10);
    size = std::max(size, 8);
    return size;
}

double ReadConfiguredQps(const std::filesystem::path& programDir) {
    const ini::IniFile cfg(programDir / kConfigFileName);
    const std::string text = Trim(cfg.ReadString("service", "qps", "0"));
    double qps = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), qps);
    // The number must use up the whole text, so "5 qps" stops at the blank and yields 0. The
    // isfinite test is needed because from_chars also accepts "inf" and "nan".
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(qps) && qps > 0
               ? qps
               : 0;
}

}  // namespace pv
