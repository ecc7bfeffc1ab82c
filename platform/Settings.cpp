#include "platform/Settings.h"

#include <algorithm>

#include "platform/Ini.h"
#include "platform/Text.h"

namespace pv {

ServiceSettings ReadServiceSettings(const std::filesystem::path& programDir) {
    const ini::IniFile cfg(programDir / kConfigFileName);
    ServiceSettings s;
    s.tokenHost = Trim(cfg.ReadString("service", "token_host", kDefaultServiceHost));
    s.ocrHost = Trim(cfg.ReadString("service", "ocr_host", kDefaultServiceHost));
    if (s.tokenHost.empty()) {
        s.tokenHost = kDefaultServiceHost;
    }
    if (s.ocrHost.empty()) {
        s.ocrHost = kDefaultServiceHost;
    }
    s.caFile = Trim(cfg.ReadString("service", "ca_file", ""));
    if (!s.caFile.empty() && std::filesystem::path(s.caFile).is_relative()) {
        s.caFile = (programDir / s.caFile).string();
    }
    return s;
}

int ReadMsgBoxFontSize(const std::filesystem::path& programDir) {
    const ini::IniFile cfg(programDir / kConfigFileName);
    int size = cfg.ReadInteger("par", "size", 9);
    size = std::min(size, 10);
    size = std::max(size, 8);
    return size;
}

}  // namespace pv
