/*
 * Tests an INI file class against real files in temporary folders, comparing what stands on disk
 * byte by byte. Reading is lenient: a missing file or a folder in its place reads as empty, and
 * junk lines are skipped. Writing works on the whole file: the text on disk is read again,
 * changed, and put back with CR LF line ends, and the object that wrote it then answers with the
 * new value. A write that cannot be made throws, and both the file and the object keep what they
 * had.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/Ini.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using pvtest::ReadFile;
using pvtest::TempDir;

// Counts the entries directly in the folder, so that a temporary file left by a write shows up as
// one too many. directory_iterator throws on a path that is no folder, so callers check that first
// where it is in doubt.
std::size_t EntryCount(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) {
        ++n;
    }
    return n;
}

// Byte-order mark, LF and CR LF, blanks, junk, a comment, a duplicate key, a NUL byte,
// a header with trailing text, a second section of the same name, no last line end.
const std::string kMixed =
    "\xEF\xBB\xBF[Alpha]\r\n"
    "Key = value one \r\n"
    "junk line\n"
    "; comment=no\n"
    "key=second\n"
    "Empty=\n"
    "nul=a\0b\n"
    "  [ Beta ]  trailing\n"
    "n=42\n"
    "hex=$1F\n"
    "bad=4x\n"
    "[alpha]\n"
    "later=1\n"
    "[Gamma]\n"
    "last=no line end"s;

TEST(IniFile, ReadsWhatTheFileHolds) {
    TempDir dir;
    const ini::IniFile file(dir.Write("a.ini", kMixed));
    const struct {
        const char* section;
        const char* key;
        std::string expected;
    } cases[] = {
        {"Alpha", "key", "value one"},    {"ALPHA", "KEY", "value one"},
        {"Alpha", "Empty", ""},           {"Alpha", "nul", "a\0b"s},
        {"Alpha", "missing", "dflt"},     {"Alpha", "; comment", "dflt"},
        {"Alpha", "later", "dflt"},       {"Beta", "n", "42"},
        {"Gamma", "last", "no line end"}, {"Delta", "n", "dflt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        // The default tells an absent key from an empty one: "Empty" gives "", "missing" gives
        // "dflt". Of Key and key the first wins, and "later" is not found because a second [alpha]
        // is not joined to the first.
        EXPECT_EQ(file.ReadString(c.section, c.key, "dflt"), c.expected);
    }

    EXPECT_EQ(file.ReadInteger("beta", "n", -7), 42);
    EXPECT_EQ(file.ReadInteger("beta", "hex", -7), 31);
    EXPECT_EQ(file.ReadInteger("beta", "bad", -7), -7);
    EXPECT_EQ(file.ReadInteger("beta", "none", -7), -7);

    EXPECT_TRUE(file.SectionExists("alpha"));
    EXPECT_TRUE(file.SectionExists("BETA"));
    EXPECT_FALSE(file.SectionExists("Delta"));
    // In file order, with both spellings of the duplicate key; the junk line, the comment and the
    // second [alpha] add nothing.
    EXPECT_EQ(file.ReadSectionKeys("Alpha"),
              (std::vector<std::string>{"Key", "key", "Empty", "nul"}));
}

TEST(IniFile, MissingOrUnreadableFileReadsEmpty) {
    TempDir dir;
    fs::create_directory(dir / "folder.ini");
    for (const fs::path& p : {dir / "none.ini", dir / "folder.ini", dir / "none" / "x.ini"}) {
        SCOPED_TRACE(p.string());
        const ini::IniFile file(p);
        EXPECT_EQ(file.ReadString("a", "b", "d"), "d");
        EXPECT_FALSE(file.SectionExists("a"));
    }
}

TEST(IniFile, WriteStringReplacesInPlaceOrAppends) {
    // LF line ends and no last one, while the expected texts have CR LF throughout: a write renews
    // each line, not just the changed one. A new key goes in after y=2, before the blank line, and
    // an existing key keeps its spelling (x, though X was asked for).
    const std::string kTwo = "[A]\nx=1\ny=2\n\n[B]\nz=3";
    const struct {
        const char* name;
        std::optional<std::string> before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    } cases[] = {
        {"new file", std::nullopt, "Token", "a", "1", "[Token]\r\na=1\r\n"},
        {"in place", kTwo, "a", "X", "9", "[A]\r\nx=9\r\ny=2\r\n\r\n[B]\r\nz=3\r\n"},
        {"new key", kTwo, "A", "new", "5", "[A]\r\nx=1\r\ny=2\r\nnew=5\r\n\r\n[B]\r\nz=3\r\n"},
        {"new section", kTwo, "C", "k", "v",
         "[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n[C]\r\nk=v\r\n"},
        {"empty value", kTwo, "B", "z", "", "[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=\r\n"},
        {"keeps the mark", "\xEF\xBB\xBF[A]\r\nx=1\r\n", "A", "x", "2",
         "\xEF\xBB\xBF[A]\r\nx=2\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "f.ini";
        if (c.before) {
            dir.Write("f.ini", *c.before);
        }
        ini::IniFile file(path);
        file.WriteString(c.section, c.key, c.value);
        EXPECT_EQ(ReadFile(path), c.after);
        EXPECT_EQ(file.ReadString(c.section, c.key, "dflt"), c.value);
        EXPECT_EQ(EntryCount(dir.path()), 1u);  // no temporary file left behind
    }
}

TEST(IniFile, EraseSectionRemovesEverySectionOfThatName) {
    const struct {
        const char* name;
        std::optional<std::string> before;
        std::optional<std::string> after;  // nothing: no file
    } cases[] = {
        {"between others", "[A]\nx=1\n[Token]\na=1\nb=2\n[B]\nz=3\n",
         "[A]\r\nx=1\r\n[B]\r\nz=3\r\n"},
        {"twice", "[token]\na=1\n[X]\n[TOKEN]\nb=2", "[X]\r\n"},
        {"the only one", "[Token]\na=1\n", ""},
        {"absent: untouched", "[A]\nx=1\n", "[A]\nx=1\n"},
        {"no file: none created", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "f.ini";
        if (c.before) {
            dir.Write("f.ini", *c.before);
        }
        ini::IniFile file(path);
        // Where nothing has that name, the file keeps its LF line ends, which a rewrite would have
        // turned into CR LF. Erasing the only section leaves an empty file, not none.
        file.EraseSection("Token");
        ASSERT_EQ(fs::exists(path), c.after.has_value());
        if (c.after) {
            EXPECT_EQ(ReadFile(path), *c.after);
        }
        EXPECT_FALSE(file.SectionExists("Token"));
    }
}

TEST(IniFile, WriteKeepsTheModeOfAnExistingFile) {
    using fs::perms;
    // newFileMode counts only for a file that the write creates. The group_write case matters
    // because a umask such as 022 would strip that bit if the mode were only passed on creation.
    const struct {
        std::optional<perms> existing;
        perms newFileMode;
        perms expected;
    } cases[] = {
        {std::nullopt, perms::owner_read | perms::owner_write,
         perms::owner_read | perms::owner_write},
        {perms::owner_read | perms::owner_write | perms::group_read,
         perms::owner_read | perms::owner_write,
         perms::owner_read | perms::owner_write | perms::group_read},
        {perms::owner_read | perms::owner_write | perms::group_write,
         perms::owner_read | perms::owner_write,
         perms::owner_read | perms::owner_write | perms::group_write},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path path = dir / "f.ini";
        if (c.existing) {
            dir.Write("f.ini", "[A]\n");
            fs::permissions(path, *c.existing);
        }
        ini::IniFile(path, c.newFileMode).WriteString("A", "k", "v");
        EXPECT_EQ(fs::status(path).permissions(), c.expected);
    }
}

TEST(IniFile, WriteStartsFromTheFileOnDisk) {
    TempDir dir;
    const fs::path path = dir / "f.ini";
    ini::IniFile first(path);
    ini::IniFile second(path);
    second.WriteString("S", "a", "1");
    // first was built before the file existed and knows nothing of a=1. Writing from its own copy
    // would lose that line, so the write has to read the file again.
    first.WriteString("S", "b", "2");
    EXPECT_EQ(ReadFile(path), "[S]\r\na=1\r\nb=2\r\n");
}

// A link at the path (planted by someone else in a shared folder) is replaced by the new
// file; the file that it names stays as it was.
TEST(IniFile, WriteReplacesASymbolicLinkAndLeavesWhatItNames) {
    TempDir dir;
    dir.Write("real.ini", "[S]\na=1\n");
    fs::create_symlink("real.ini", dir / "link.ini");
    ini::IniFile(dir / "link.ini").WriteString("S", "a", "2");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "link.ini")));
    EXPECT_EQ(ReadFile(dir / "link.ini"), "[S]\r\na=2\r\n");
    EXPECT_EQ(ReadFile(dir / "real.ini"), "[S]\na=1\n");
}

// Each way a write cannot be made; they also hold when the tests run as root.
TEST(IniFile, UnwritableTargetsRaiseAndLeaveTheFile) {
    // Three cases fail for what stands on disk, three for their arguments while the file is
    // Writable: a line end in the value, for one, would add a section [Other] to the file. Root is
    // not held back by permission bits, so a read-only file has to be refused by looking at its
    // mode.
    enum class Setup { ReadOnlyFile, FolderIsFile, FileIsFolder, Writable };
    const struct {
        const char* name;
        Setup setup;
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"read-only file", Setup::ReadOnlyFile, "S", "a", "2"},
        {"folder is a file", Setup::FolderIsFile, "S", "a", "2"},
        {"file is a folder", Setup::FileIsFolder, "S", "a", "2"},
        {"line end in value", Setup::Writable, "S", "a", "2\r\n[Other]\r\nb=3"},
        {"equals sign in key", Setup::Writable, "S", "a=b", "2"},
        {"bracket in section", Setup::Writable, "S]x", "a", "2"},
    };
    const std::string kBefore = "[S]\na=1\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // One folder down, so that t itself can be a plain file in one case.
        const fs::path path = dir / "t" / "f.ini";
        switch (c.setup) {
            case Setup::FolderIsFile:
                dir.Write("t", "not a folder");
                break;
            case Setup::FileIsFolder:
                fs::create_directories(path);
                break;
            case Setup::ReadOnlyFile:
            case Setup::Writable:
                fs::create_directory(dir / "t");
                dir.Write("t/f.ini", kBefore);
                if (c.setup == Setup::ReadOnlyFile) {
                    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
                }
                break;
        }
        // Taken before the write. Where t is a plain file, is_regular_file gives false and does
        // not throw, so the checks on content are left out.
        const bool hasFile = fs::is_regular_file(path);
        const std::size_t entries = fs::is_directory(dir / "t") ? EntryCount(dir / "t") : 0;

        ini::IniFile file(path);
        try {
            file.WriteString(c.section, c.key, c.value);
            ADD_FAILURE() << "no WriteError";
        } catch (const ini::WriteError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + path.string());
        }
        if (hasFile) {
            EXPECT_EQ(ReadFile(path), kBefore);
            // The object too must go on giving the old value, not the one it failed to write.
            EXPECT_EQ(file.ReadString("S", "a", ""), "1");
        }
        if (fs::is_directory(dir / "t")) {
            EXPECT_EQ(EntryCount(dir / "t"), entries);  // no temporary file left behind
        }
    }
}

}  // namespace
