// The one way to a valid token, against a local token endpoint: what the cache gives, what a
// new token costs, and what each front end learns when things go wrong.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Ini.h"
#include "support/HttpsFixture.h"
#include "support/TempDir.h"
#include "token/TokenCache.h"
#include "token/ValidToken.h"

namespace {

namespace fs = std::filesystem;
using pvtest::Answer;
using pvtest::CannedAnswer;
using testing::Matcher;
using testing::StartsWith;
using token::CacheUse;
using From = token::TokenResult::From;
using Outcome = pv::CallResult::Outcome;

// The lifetime is a JSON number here, but Token.ini holds it as text, which the last check
// compares.
const char* kGranted = R"({"access_token":"24.new","expires_in":2592000})";
// Sent as the answer's Date header and expected unchanged in Token.ini, so the stored date is the
// server's and not the local clock's.
const char* kDate = "Tue, 15 Dec 2026 12:00:00 GMT";

// What Token.ini is before the call.
enum class Cache { None, Valid, Expired, Folder, ReadOnlyExpired };

// The lifetime is fixed at one hour, so the date alone decides whether the cached token is still
// valid.
std::string CacheText(const char* token, const char* date) {
    return std::string("[Token]\r\naccess_token=") + token + "\r\nDate=" + date +
           "\r\nexpires_in=3600\r\n";
}

// Each row prepares Token.ini and the server's answer, calls ValidToken once, then checks the
// result, the number of requests and what the file holds afterwards.
TEST(ValidToken, FromTheCacheOrTheService) {
    struct Case {
        const char* name;
        Cache cache;
        CacheUse use;
        CannedAnswer answer;
        std::string token;
        From from;
        // Also sets how many requests the server must have seen, one or none, so a second attempt
        // would fail the row.
        bool requested;
        Outcome outcome;  // when requested
        // A matcher, because the row with broken JSON fixes only the start of the message; a plain
        // string in a row means equality.
        Matcher<std::string> failure;
        // Separate from the token: a new token is still returned when it could not be stored.
        bool cacheError;
        std::string cachedAfter;  // access_token in Token.ini afterwards; "<absent>" for none
        // Last and with a default, so only the row without keys has to name it.
        const char* apiKey = "AK";
    };
    const CannedAnswer granted = Answer(200, kGranted, {{"Date", kDate}});
    // Outcome tells how the call went, not whether it gave a token: JSON without an access_token
    // is Answered, yet the token comes from Nowhere. An expired token is gone from the file even
    // when the request is refused or, for want of keys, not made at all. Only the read-only file
    // keeps "24.old", and that row reports a cache error while still returning "24.new". AskNew
    // replaces a cached token that is still valid.
    const Case cases[] = {
        {"cached and valid", Cache::Valid, CacheUse::ReuseFirst, granted, "24.cached", From::Cache,
         false, Outcome::Failed, "", false, "24.cached"},
        {"cached, but a new one asked for", Cache::Valid, CacheUse::AskNew, granted, "24.new",
         From::Service, true, Outcome::Answered, "", false, "24.new"},
        {"cached and expired", Cache::Expired, CacheUse::ReuseFirst, granted, "24.new",
         From::Service, true, Outcome::Answered, "", false, "24.new"},
        {"no cache", Cache::None, CacheUse::ReuseFirst, granted, "24.new", From::Service, true,
         Outcome::Answered, "", false, "24.new"},
        {"new, but the cache cannot be written", Cache::Folder, CacheUse::ReuseFirst, granted,
         "24.new", From::Service, true, Outcome::Answered, "", true, "<absent>"},
        {"expired and not erasable, new not cachable", Cache::ReadOnlyExpired, CacheUse::ReuseFirst,
         granted, "24.new", From::Service, true, Outcome::Answered, "", true, "24.old"},
        {"request refused", Cache::Expired, CacheUse::ReuseFirst,
         Answer(401, R"({"error":"invalid_client"})"), "", From::Nowhere, true, Outcome::Failed,
         "HTTP/1.1 401 Unauthorized", false, "<absent>"},
        {"no token in the answer", Cache::None, CacheUse::AskNew,
         Answer(200, R"({"error":"invalid_client"})"), "", From::Nowhere, true, Outcome::Answered,
         "", false, "<absent>"},
        {"answer not JSON", Cache::None, CacheUse::AskNew, Answer(200, "<html>Bad Gateway"), "",
         From::Nowhere, true, Outcome::Failed, StartsWith("第1行第1列"), false, "<absent>"},
        {"no keys, nothing cached", Cache::Expired, CacheUse::ReuseFirst, granted, "",
         From::Nowhere, false, Outcome::Failed, "", false, "<absent>", ""},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and a new server for each row, so the request count and Token.ini belong to
        // this row alone.
        pvtest::TempDir dir;
        pvtest::HttpsServer server;
        server.SetAnswer("/oauth/2.0/token", c.answer);
        const fs::path ini = token::TokenIniPath(dir.path());
        switch (c.cache) {
            case Cache::None:
                break;
            case Cache::Valid:
                // ValidToken is given no current time, so the dates lie far to either side of now:
                // this one is valid until 13:00 on that day in 2099.
                dir.Write(token::kTokenFileName,
                          CacheText("24.cached", "Tue, 15 Dec 2099 12:00:00 GMT"));
                break;
            case Cache::Expired:
                dir.Write(token::kTokenFileName,
                          CacheText("24.old", "Fri, 01 Mar 2024 12:00:00 GMT"));
                break;
            case Cache::Folder:
                // A folder with the file's name cannot be opened for writing, and reading a key
                // from it gives the default, "<absent>".
                fs::create_directory(ini);
                break;
            case Cache::ReadOnlyExpired:
                dir.Write(token::kTokenFileName,
                          CacheText("24.old", "Fri, 01 Mar 2024 12:00:00 GMT"));
                // Must follow the write above, which needs the file writable.
                fs::permissions(ini,
                                fs::perms::owner_read);  // no write bit: read-only for root too
                break;
        }
        // Both hosts are the local server, so the token request reaches the answer set above.
        const token::TokenSource source{
            .programDir = dir.path(),
            .service = {.tokenHost = server.HostPort(),
                        .ocrHost = server.HostPort(),
                        .caFile = pvtest::WriteTestCa(dir.path()).string(),
                        .proxy = {}},
            .apiKey = c.apiKey,
            .secretKey = "SK"};

        const token::TokenResult got =
            token::ValidToken(source, c.use, {.connectMs = 5000, .readMs = 5000}, nullptr);

        EXPECT_EQ(got.token, c.token);
        EXPECT_EQ(got.from, c.from);
        EXPECT_EQ(got.requested, c.requested);
        EXPECT_EQ(server.Requests().size(), c.requested ? 1U : 0U);
        // Rows without a request carry only filler for outcome and failure, so these are not
        // compared. The answer depends on the status alone: the HTML body came with 200 and is
        // kept although the call counts as Failed.
        if (c.requested) {
            EXPECT_EQ(got.call.outcome, c.outcome);
            EXPECT_THAT(got.call.failure, c.failure);
            // The answer as received, for the window's memo; none after a refusal.
            EXPECT_EQ(got.call.answer, c.answer.status == 200 ? c.answer.body : "");
        }
        // The message holds the full path of Token.ini; an empty text means that the cache gave no
        // trouble.
        EXPECT_EQ(got.cacheError, c.cacheError ? "Unable to write to " + ini.string() : "");
        // Reads the file anew from disk. The default "<absent>" tells a missing key from an empty
        // value.
        EXPECT_EQ(ini::IniFile(ini).ReadString("Token", "access_token", "<absent>"), c.cachedAfter);
        // Date and lifetime are checked only where a new token was stored; in the other rows the
        // file is missing, unchanged or without a token.
        if (c.from == From::Service && !c.cacheError) {
            EXPECT_EQ(ini::IniFile(ini).ReadString("Token", "Date", ""), kDate);
            EXPECT_EQ(ini::IniFile(ini).ReadString("Token", "expires_in", ""), "2592000");
        }
    }
}

}  // namespace
