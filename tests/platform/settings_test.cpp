// The settings folder of a portable and of an installed copy, and the [service] settings.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/Settings.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The mask drops the file type that stat also puts in st_mode. As st starts zeroed, a failing stat
// gives 0, which cannot pass for 0700.
unsigned Mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777U;
}

// Whether the folder is writable is passed in as an argument, so no permissions need changing and
// the result does not depend on the user who runs the test.
TEST(SettingsDir, PortableBesideTheExecutableElseTheUsersConfigFolder) {
    struct Case {
        const char* name;
        const char* fileThere;  // nullptr: none
        bool writable;
        const char* xdg;  // relative to the case's folder; nullptr: unset
        const char* expected;
    };
    // The executable's folder wins if it is writable or already holds one of the two files.
    // Otherwise an absolute XDG_CONFIG_HOME is taken, and after it the home folder.
    const Case cases[] = {
        {"writable folder", nullptr, true, "xdg", "bin"},
        {"config.cfg there", "config.cfg", false, "xdg", "bin"},
        {"Token.ini there", "Token.ini", false, "xdg", "bin"},
        {"installed, XDG_CONFIG_HOME", nullptr, false, "xdg", "xdg/pellavine"},
        {"installed, XDG_CONFIG_HOME deeper", nullptr, false, "a/b/xdg", "a/b/xdg/pellavine"},
        {"installed, ~/.config", nullptr, false, nullptr, "home/.config/pellavine"},
        {"installed, relative XDG_CONFIG_HOME ignored", nullptr, false, "",
         "home/.config/pellavine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pvtest::TempDir tmp;
        fs::create_directories(tmp / "bin");
        fs::create_directories(tmp / "home");
        if (c.fileThere != nullptr) {
            tmp.Write(std::string("bin/") + c.fileThere, "");
        }
        // Declared outside the branch because SettingsDir gets a pointer into it.
        std::string xdg;
        if (c.xdg != nullptr) {
            // An empty entry in the table stands for a variable that is set, but to a relative
            // path.
            xdg = *c.xdg == '\0' ? "relative/config" : (tmp / c.xdg).string();
        }
        const fs::path dir =
            pv::SettingsDir(tmp / "bin", c.writable, c.xdg != nullptr ? xdg.c_str() : nullptr,
                            (tmp / "home").c_str());
        EXPECT_EQ(dir, tmp / c.expected);
        // Only bin and home were made above, so any other folder must have been created by the
        // call, with its parents, and be open to its owner alone.
        if (dir != tmp / "bin") {
            EXPECT_TRUE(fs::is_directory(dir));
            EXPECT_EQ(Mode(dir), 0700U);
        }
    }
}

TEST(SettingsDir, TheExecutablesFolderCountsAsWritableWhenItIs) {
    pvtest::TempDir tmp;
    // This overload finds out by itself whether the folder is writable. The two other paths do not
    // exist, so choosing either would show.
    EXPECT_EQ(pv::SettingsDir(tmp.path(), "/nonexistent/xdg", "/nonexistent/home"), tmp.path());
}

TEST(ServiceSettings, DefaultsAndValues) {
    pvtest::TempDir tmp;
    auto s = pv::ReadServiceSettings(tmp.path());
    EXPECT_EQ(s.tokenHost, "aip.baidubce.com");
    EXPECT_EQ(s.ocrHost, "aip.baidubce.com");
    EXPECT_EQ(s.caFile, "");
    EXPECT_EQ(s.proxy, "");

    // Section and key names match in any case, a blank value counts as not set, a relative ca_file
    // is taken from the settings folder, and blanks around a value are dropped.
    tmp.Write("config.cfg",
              "[SERVICE]\r\ntoken_host=127.0.0.1:1\r\nocr_host= \r\nca_file=ca.pem\r\n"
              "Proxy= socks5://user:pw@proxy.test:1080 \r\n");
    s = pv::ReadServiceSettings(tmp.path());
    EXPECT_EQ(s.tokenHost, "127.0.0.1:1");
    EXPECT_EQ(s.ocrHost, "aip.baidubce.com");
    EXPECT_EQ(s.caFile, (tmp / "ca.pem").string());
    EXPECT_EQ(s.proxy, "socks5://user:pw@proxy.test:1080");
}

TEST(CaptureSettings, OnUnlessZero) {
    pvtest::TempDir tmp;
    auto s = pv::ReadCaptureSettings(tmp.path());
    EXPECT_TRUE(s.run);
    EXPECT_TRUE(s.copy);

    tmp.Write("config.cfg", "[par]\r\nsize=9\r\n[Capture]\r\nRUN=0\r\ncopy=1\r\n");
    s = pv::ReadCaptureSettings(tmp.path());
    EXPECT_FALSE(s.run);
    EXPECT_TRUE(s.copy);

    // A value that is not a number, such as yes, leaves the setting on.
    tmp.Write("config.cfg", "[capture]\r\nrun=yes\r\ncopy=0\r\n");
    s = pv::ReadCaptureSettings(tmp.path());
    EXPECT_TRUE(s.run);
    EXPECT_FALSE(s.copy);
}

TEST(ServiceSettings, QpsIsAPositiveNumberElseNoPace) {
    struct Case {
        const char* config;  // nullptr: no config.cfg
        double qps;
    };
    // The whole value must read as a finite positive number: 2x gives 0, not 2, and so do inf and
    // nan. A qps under another section is not read.
    const Case cases[] = {
        {nullptr, 0},
        {"[service]\r\nqps= 2.5 \r\n", 2.5},
        {"[SERVICE]\r\nQPS=10\r\n", 10},
        {"[service]\r\nqps=-1\r\n", 0},
        {"[service]\r\nqps=2x\r\n", 0},
        {"[service]\r\nqps=inf\r\n", 0},
        {"[service]\r\nqps=nan\r\n", 0},
        {"[par]\r\nqps=3\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config == nullptr ? "no config.cfg" : c.config);
        pvtest::TempDir tmp;
        if (c.config != nullptr) {
            tmp.Write("config.cfg", c.config);
        }
        EXPECT_EQ(pv::ReadConfiguredQps(tmp.path()), c.qps);
    }
}

}  // namespace
