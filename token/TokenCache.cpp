#include "token/TokenCache.h"

#include <cstdint>
#include <optional>

#include "platform/Ini.h"
#include "platform/Text.h"

namespace token {

namespace {

constexpr std::string_view kSection = "Token";

// A new cache file is readable by its owner alone: it holds a credential.
constexpr auto kOwnerOnly =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// When the cached values give an expiry, whether it lies after nowUtc; nothing when they
// are unreadable.
std::optional<bool> StillValid(const std::string& date, const std::string& expiresIn,
                               DateTime nowUtc) {
    try {
        // The stored date is in GMT and is taken as UTC, as the current time is.
        const DateTime d = GMTToDateTime(date.c_str());
        const auto lifetime = pv::TryStrToInt(expiresIn);
        if (!lifetime) {
            return std::nullopt;
        }
        const DateTime expiry = d + std::chrono::milliseconds(std::int64_t{*lifetime} * 1000);
        return expiry > nowUtc;
    } catch (const ConvertError&) {
        return std::nullopt;
    }
}

}  // namespace

std::filesystem::path TokenIniPath(const std::filesystem::path& programDir) {
    return programDir / kTokenFileName;
}

void WriteTokenCache(const std::filesystem::path& programDir, std::string_view accessToken,
                     std::string_view date, std::string_view expiresIn) {
    ini::IniFile file(TokenIniPath(programDir), kOwnerOnly);
    file.WriteString(kSection, "access_token", accessToken);
    file.WriteString(kSection, "Date", date);
    file.WriteString(kSection, "expires_in", expiresIn);
}

std::string ReuseCachedToken(const std::filesystem::path& programDir, DateTime nowUtc) {
    const std::filesystem::path path = TokenIniPath(programDir);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return {};
    }
    ini::IniFile file(path, kOwnerOnly);
    if (!file.SectionExists(kSection) || file.ReadSectionKeys(kSection).empty()) {
        return {};
    }
    std::string accessToken = pv::Trim(file.ReadString(kSection, "access_token", ""));
    const std::string date = pv::Trim(file.ReadString(kSection, "Date", ""));
    const std::string expiresIn = pv::Trim(file.ReadString(kSection, "expires_in", ""));

    if (StillValid(date, expiresIn, nowUtc).value_or(false)) {
        return accessToken;
    }
    // Expired or unreadable: forget it. A failed erase reaches the caller.
    file.EraseSection(kSection);
    return {};
}

}  // namespace token
