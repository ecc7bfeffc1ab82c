#pragma once
// The token cache, Token.ini in the program folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "token/GmtDate.h"

namespace token {

inline constexpr const char* kTokenFileName = "Token.ini";

std::filesystem::path TokenIniPath(const std::filesystem::path& programDir);

// Three writes in order (access_token, Date, expires_in); a new file is created for the
// current user only. Throws ini::WriteError; writes after a failed one are not made.
void WriteTokenCache(const std::filesystem::path& programDir, std::string_view accessToken,
                     std::string_view date, std::string_view expiresIn);

// The reuse at start: returns the cached token when it has not expired at nowUtc;
// otherwise erases the section (expired or unreadable) and returns empty text.
// A failed erase throws ini::WriteError.
std::string ReuseCachedToken(const std::filesystem::path& programDir, DateTime nowUtc);

}  // namespace token
