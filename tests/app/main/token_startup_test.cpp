/*
 * Opens the window on a prepared Token.ini and checks what becomes of the cached token: it is
 * reused in Edit_tok, or its section is erased and the box stays empty. CacheFile builds the file
 * and HttpDate the dates relative to now, and both must be done before MakeForm, which shows the
 * window. Expiry is the stored date plus the lifetime in seconds, compared with the UTC clock.
 * ZoneScope changes the zone of the whole process for one round, to show that local time plays no
 * part.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "support/GuiTestMain.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using pvtest::ReadFile;
using pvtest::TempDir;

// An IMF-fixdate text, as the token service sends it.
std::string HttpDate(sys_seconds t) {
    // The names are spelled out because the format is fixed English whatever the locale. The list
    // starts with Sunday, which is 0 in c_encoding(), while months count from 1 and need the -1
    // below.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Splits the time into midnight of its day and the rest. For 08:49:37 on 6 November 1994 the
    // result is the text of kPast.
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  kDays[weekday{day}.c_encoding()], static_cast<unsigned>(ymd.day()),
                  kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

// A cache file with a foreign section before it; a missing key is left out.
std::string CacheFile(std::optional<std::string> token, std::optional<std::string> date,
                      std::optional<std::string> expiresIn) {
    // An empty value and a missing one differ here: "" writes the line "Date=" with nothing after
    // it, while nullopt writes no line at all.
    std::string s = "[Other]\r\nx=1\r\n[Token]\r\n";
    if (token) {
        s += "access_token=" + *token + "\r\n";
    }
    if (date) {
        s += "Date=" + *date + "\r\n";
    }
    if (expiresIn) {
        s += "expires_in=" + *expiresIn + "\r\n";
    }
    return s;
}

const std::string kFuture = "Fri, 01 Mar 2999 12:00:00 GMT";
const std::string kPast = "Sun, 06 Nov 1994 08:49:37 GMT";
// What remains of a CacheFile once its [Token] section is gone. It must stay equal to the head
// written there, line ends included.
const std::string kErased = "[Other]\r\nx=1\r\n";

TEST(FormShow, ReusesOrErasesTheCachedToken) {
    // The negative lifetime shows that the sum decides: a date one hour ahead less 7200 seconds
    // ended an hour ago. 2999 is no leap year, so its 29 February is no date. A section holding
    // just a comment is left alone, but one with an unknown key is erased.
    const struct {
        const char* name;
        std::optional<std::string> file;   // nothing: no Token.ini
        std::string tok;                   // Edit_tok afterwards
        std::optional<std::string> after;  // nothing: the file is left as it was
    } cases[] = {
        {"no file", std::nullopt, "", std::nullopt},
        {"section without keys", "[Token]\r\n; nothing yet\r\n", "", std::nullopt},
        {"valid", CacheFile(" 24.abc ", kFuture, "2592000"), "24.abc", std::nullopt},
        {"month in lower case", CacheFile("t", "fri, 01 mar 2999 12:00:00 GMT", "0"), "t",
         std::nullopt},
        {"expired", CacheFile("t", kPast, "2592000"), "", kErased},
        {"negative lifetime before the date",
         CacheFile("t", HttpDate(floor<seconds>(system_clock::now()) + 1h), "-7200"), "", kErased},
        {"empty date", CacheFile("t", "", "2592000"), "", kErased},
        {"no date", CacheFile("t", std::nullopt, "2592000"), "", kErased},
        {"empty lifetime", CacheFile("t", kFuture, ""), "", kErased},
        {"no lifetime", CacheFile("t", kFuture, std::nullopt), "", kErased},
        {"lifetime with letters", CacheFile("t", kFuture, "30d"), "", kErased},
        {"lifetime with a decimal point", CacheFile("t", kFuture, "3600.5"), "", kErased},
        {"unknown month", CacheFile("t", "Fri, 01 Mrz 2999 12:00:00 GMT", "2592000"), "", kErased},
        {"no valid date", CacheFile("t", "Fri, 29 Feb 2999 12:00:00 GMT", "2592000"), "", kErased},
        {"only an unknown key", "[Token]\r\nfoo=bar\r\n", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "Token.ini";
        if (c.file) {
            dir.Write("Token.ini", *c.file);
        }
        // Made before the form, so that a message shown while the window opens would be caught.
        pvtest::MessageRecorder recorder;
        const auto form = pvtest::MakeForm(dir.path());
        EXPECT_EQ(form->Edit_tok->text().toStdString(), c.tok);
        EXPECT_TRUE(recorder.messages.empty());
        if (!c.file) {
            EXPECT_FALSE(fs::exists(path));
        } else {
            // Compares the whole file, so the foreign section must survive an erase and a file
            // that is kept must not be rewritten in any way.
            EXPECT_EQ(ReadFile(path), c.after.value_or(*c.file));
        }
    }
}

TEST(FormShow, FailedEraseIsShownAndTheWindowOpens) {
    TempDir dir;
    // The token has expired, so opening the window has to erase it, and the read-only file below
    // makes that write fail.
    const std::string content = CacheFile("t", kPast, "2592000");
    const fs::path path = dir.Write("Token.ini", content);
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);

    pvtest::MessageRecorder recorder;
    const auto form = pvtest::MakeForm(dir.path());
    EXPECT_EQ(recorder.Briefs(),
              std::vector<std::string>{"error:Unable to write to " + path.string()});
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Edit_tok->text().isEmpty());
    EXPECT_EQ(ReadFile(path), content);
}

// Sets the process's time zone for one scope.
class ZoneScope {
public:
    explicit ZoneScope(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            // Copies the text, because the pointer from getenv may no longer hold once setenv
            // changes the variable.
            old_ = old;
        }
        setenv("TZ", tz, 1);
        // Makes the C library take up the new TZ value for its local time functions.
        tzset();
    }
    ~ZoneScope() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    // Empty when TZ was not set before. The destructor then removes the variable instead of
    // setting it to an empty text, which would mean something else.
    std::optional<std::string> old_;
};

// The stored date is GMT; the expiry holds by the UTC clock in any zone, ten hours west or
// east of GMT alike.
TEST(FormShow, ExpiryFollowsUtcWhateverTheZone) {
    const auto now = floor<seconds>(system_clock::now());
    // In POSIX zone texts the sign counts westward, so WEST+10 is ten hours behind GMT. One hour
    // ago plus 7200 seconds leaves an hour, and two hours ago plus 3600 ended an hour ago. Reading
    // the date as local time would shift the expiry by ten hours, making the expired western case
    // pass as valid and the valid eastern one as expired.
    const struct {
        const char* zone;
        sys_seconds date;
        const char* expiresIn;
        bool reused;
    } cases[] = {
        {"WEST+10", now - 1h, "7200", true},
        {"WEST+10", now - 2h, "3600", false},
        {"EAST-10", now - 1h, "7200", true},
        {"EAST-10", now - 2h, "3600", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + (c.reused ? " valid" : " expired"));
        // Declared first in the round, so the zone is in force while the form opens and is
        // restored after the form is gone.
        ZoneScope zone(c.zone);
        TempDir dir;
        dir.Write("Token.ini", CacheFile("t", HttpDate(c.date), c.expiresIn));
        pvtest::MessageRecorder recorder;
        const auto form = pvtest::MakeForm(dir.path());
        EXPECT_EQ(form->Edit_tok->text().toStdString(), c.reused ? "t" : "");
    }
}

}  // namespace
