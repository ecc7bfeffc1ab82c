/*
 * Runs the token cache on real files: what a write leaves in Token.ini, how a failed write is
 * reported, and when a stored token is given back. Files are compared byte for byte, line ends
 * included, and their permissions are checked too. The current time is passed in as an argument,
 * so expiry can be tested to the millisecond without waiting. Each case has its own folder and
 * cannot see another's file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Ini.h"
#include "support/TempDir.h"
#include "token/TokenCache.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using pvtest::ReadFile;
using pvtest::TempDir;
using token::DateTime;

TEST(WriteTokenCache, NewFileIsForTheOwnerOnly) {
    TempDir dir;
    token::WriteTokenCache(dir.path(), "24.abc", "Fri, 01 Mar 2024 12:00:00 GMT", "2592000");
    const fs::path path = dir / "Token.ini";
    EXPECT_EQ(token::TokenIniPath(dir.path()), path);
    EXPECT_EQ(ReadFile(path),
              "[Token]\r\naccess_token=24.abc\r\nDate=Fri, 01 Mar 2024 12:00:00 GMT\r\n"
              "expires_in=2592000\r\n");
    // An exact comparison: a single group or other bit on the file that holds the token fails the
    // test.
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Section and key are found without regard to case and keep their spelling. The missing expires_in
// goes at the end of its section, before [Last]; empty values stay as "Date="; and LF line ends
// become CRLF.
TEST(WriteTokenCache, ReplacesValuesAndKeepsEverythingElse) {
    TempDir dir;
    const fs::path path = dir.Write("Token.ini",
                                    "[Other]\nx=1\n[token]\nextra=keep\nACCESS_TOKEN=old\n"
                                    "Date=old date\n[Last]\ny=2\n");
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read;
    // Wider than the mode of a new file, so the last check tells a kept mode from a freshly set
    // one.
    fs::permissions(path, mode);
    token::WriteTokenCache(dir.path(), "new", "", "");
    EXPECT_EQ(ReadFile(path),
              "[Other]\r\nx=1\r\n[token]\r\nextra=keep\r\nACCESS_TOKEN=new\r\nDate=\r\n"
              "expires_in=\r\n[Last]\r\ny=2\r\n");
    EXPECT_EQ(fs::status(path).permissions(), mode);
}

TEST(WriteTokenCache, FailureNamesTheFile) {
    TempDir dir;
    // A regular file in the folder's place makes the write fail whatever the user's rights are.
    const fs::path programDir = dir.Write("program", "a file, not a folder");
    try {
        token::WriteTokenCache(programDir, "t", "d", "1");
        ADD_FAILURE() << "no WriteError";
    } catch (const ini::WriteError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Unable to write to " + (programDir / "Token.ini").string());
    }
}

// The expiry is the stored date plus the lifetime, compared with the given UTC time to the
// millisecond; the form state of each cache is covered by the window's tests.
TEST(ReuseCachedToken, ExpiryIsDatePlusLifetime) {
    const DateTime d = DateTime{sys_days{2024y / March / 1}} + 12h;
    const char* kDate = "Fri, 01 Mar 2024 12:00:00 GMT";
    // With 3600 the token expires at 13:00:00.000: it is reused at 12:59:59.999 but not at 13:00
    // itself. "$E10" and "0xe10" are 3600 in hexadecimal. 2147483647 is the largest signed 32-bit
    // value; one more gives no reuse. For "Mrz" the count starts at 30 December 1899, and
    // 2147483647 s later is 18 January 1968, 03:14:07, which lies between the last two times.
    const struct {
        const char* date;
        const char* expiresIn;
        DateTime now;
        bool reused;
    } cases[] = {
        {kDate, "3600", d + 1h - 1ms, true},
        {kDate, "3600", d + 1h, false},
        {kDate, "3600", d + 1h + 1ms, false},
        {kDate, "-60", d - 60s - 1ms, true},
        {kDate, "-60", d - 60s, false},
        {kDate, "$E10", d + 1h - 1ms, true},
        {kDate, "0xe10", d + 1h - 1ms, true},
        {kDate, "0", d - 1ms, true},
        {kDate, "2147483647", d + 2147483647s - 1ms, true},
        {kDate, "2147483648", d, false},
        {"fri, 01 mar 2024 12:00:00 gmt", "3600", d, true},
        // A date without month or year is 0, long before any current time.
        {"Fri, 01 Mrz 2024 12:00:00 GMT", "2147483647", DateTime{sys_days{1968y / 1 / 19}}, false},
        {"Fri, 01 Mrz 2024 12:00:00 GMT", "2147483647", DateTime{sys_days{1968y / 1 / 18}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " + " + c.expiresIn);
        TempDir dir;
        const std::string content = std::string("[Token]\r\naccess_token=tok\r\nDate=") + c.date +
                                    "\r\nexpires_in=" + c.expiresIn + "\r\n";
        const fs::path path = dir.Write("Token.ini", content);
        EXPECT_EQ(token::ReuseCachedToken(dir.path(), c.now), c.reused ? "tok" : "");
        // A reused token leaves the file untouched; after a refusal none of the old text may be
        // readable.
        EXPECT_EQ(ReadFile(path), c.reused ? content : "");
    }
}

}  // namespace
