// What stands at a written file's path is replaced, never written through: a link planted in
// a shared folder must not send the program's output into the file it names.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/AtomicFile.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using pvtest::ReadFile;
using pvtest::TempDir;

constexpr fs::perms kMode = fs::perms::owner_read | fs::perms::owner_write;

enum class Writer { Atomic, Stream };

// Writes "new" at the path the one way or the other; false when the writer refused.
bool WriteNew(Writer writer, const fs::path& path) {
    // The two writers report a refusal differently: this one throws pv::WriteError, the stream
    // keeps it in its state. Any other exception is let through and fails the test.
    if (writer == Writer::Atomic) {
        try {
            pv::WriteFileAtomically(path, "new", kMode);
            return true;
        } catch (const pv::WriteError&) {
            return false;
        }
    }
    pv::OutputFile out(path, kMode);
    out << "new";
    // Closed before the state is read, so that a failure recorded on closing counts as a refusal
    // too.
    out.Close();
    return static_cast<bool>(out);
}

TEST(WrittenFile, ReplacesWhatStandsAtThePathAndNeverWritesThroughIt) {
    enum class At { LinkToFileOutside, DanglingLink, LinkToDevice, NamedPipe, RegularFile };
    const struct {
        const char* name;
        At at;
    } cases[] = {
        {"link to a file outside the folder", At::LinkToFileOutside},
        {"dangling link", At::DanglingLink},
        {"link to a device", At::LinkToDevice},
        {"named pipe", At::NamedPipe},
        {"regular file", At::RegularFile},
    };
    for (const Writer writer : {Writer::Atomic, Writer::Stream}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (writer == Writer::Atomic ? ", atomic" : ", stream"));
            TempDir outside;
            TempDir dir;
            const fs::path victim = outside.Write("victim", "precious");
            const fs::path path = dir / "out.txt";
            switch (c.at) {
                case At::LinkToFileOutside:
                    fs::create_symlink(victim, path);
                    break;
                case At::DanglingLink:
                    // The link names a file that does not exist. A writer that followed it would
                    // create made-by-us, which is looked for below.
                    fs::create_symlink(outside / "made-by-us", path);
                    break;
                case At::LinkToDevice:
                    fs::create_symlink("/dev/null", path);
                    break;
                case At::NamedPipe:
                    // Opening a pipe for writing blocks while nobody reads it, so a writer that
                    // opened the path itself would hang here.
                    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                    break;
                case At::RegularFile:
                    // Longer than "new": an overwrite without truncation would leave a tail, and
                    // the comparison with "new" would fail.
                    dir.Write("out.txt", "old content, longer than the new");
                    break;
            }
            ASSERT_TRUE(WriteNew(writer, path));
            // symlink_status looks at the link itself; status would follow it and take the victim
            // for the regular file wanted here.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
            EXPECT_EQ(ReadFile(path), "new");
            EXPECT_EQ(ReadFile(victim), "precious");
            EXPECT_FALSE(fs::exists(outside / "made-by-us"));
            // No temporary file stays beside it.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
                      1);
        }
    }
}

TEST(WrittenFile, AFolderOrAReadOnlyFileIsNotReplaced) {
    for (const Writer writer : {Writer::Atomic, Writer::Stream}) {
        SCOPED_TRACE(writer == Writer::Atomic ? "atomic" : "stream");
        TempDir dir;
        fs::create_directory(dir / "folder");
        EXPECT_FALSE(WriteNew(writer, dir / "folder"));
        EXPECT_TRUE(fs::is_directory(dir / "folder"));

        const fs::path readOnly = dir.Write("ro.txt", "kept");
        fs::permissions(readOnly, fs::perms::owner_read);
        // On POSIX a rename over a file needs write permission on the folder, not on the file, so
        // the writer has to refuse a read-only file by its own decision.
        EXPECT_FALSE(WriteNew(writer, readOnly));
        EXPECT_EQ(ReadFile(readOnly), "kept");
    }
}

TEST(WrittenFile, AStreamKeepsEveryPieceWrittenToIt) {
    TempDir dir;
    std::string expected;
    {
        // No call to Close here: the end of the block destroys the stream, and the file is read
        // only after that.
        pv::OutputFile out(dir / "lines.jsonl", kMode);
        // The lines add up to 228890 bytes (7 each besides the digits of the number), so pieces
        // lost or doubled where a buffer fills up would show.
        for (int i = 0; i < 20000; ++i) {
            const std::string line = "{\"n\":" + std::to_string(i) + "}\n";
            out << line;
            expected += line;
        }
        EXPECT_TRUE(out);
    }
    EXPECT_EQ(ReadFile(dir / "lines.jsonl"), expected);
    EXPECT_EQ(fs::status(dir / "lines.jsonl").permissions(), kMode);
}

}  // namespace

// A run's answers go below its output folder: a folder on the way that is a link (planted in
// a shared output folder) would take them elsewhere, so it is refused.
TEST(WrittenFile, BelowAFolderNoFolderOnTheWayIsALink) {
    TempDir outside;
    TempDir dir;
    const fs::path root = dir / "out";
    pv::WriteFileBelow(root, "a/b/c.json", "new", kMode);
    EXPECT_EQ(ReadFile(root / "a" / "b" / "c.json"), "new");

    outside.Write("victim.txt", "precious");
    fs::create_symlink(outside.path(), root / "planted");
    // A file behind the link, a new folder behind it, and a path that climbs out with "..".
    // Removal does not throw for them, but it must leave the victim alone.
    for (const char* relative : {"planted/victim.txt", "planted/new/x.json", "../escape.json"}) {
        SCOPED_TRACE(relative);
        EXPECT_THROW(pv::WriteFileBelow(root, relative, "new", kMode), pv::WriteError);
        EXPECT_NO_THROW(pv::RemoveFileBelow(root, relative));
    }
    EXPECT_EQ(ReadFile(outside / "victim.txt"), "precious");
    EXPECT_FALSE(fs::exists(outside / "new"));
    EXPECT_FALSE(fs::exists(dir / "escape.json"));

    // Removed: a file, a link (not what it names), nothing at all.
    fs::create_symlink(outside / "victim.txt", root / "a" / "link.txt");
    for (const char* relative : {"a/b/c.json", "a/link.txt", "a/none.txt", "none/none.txt"}) {
        SCOPED_TRACE(relative);
        EXPECT_NO_THROW(pv::RemoveFileBelow(root, relative));
        // Asked of the link itself: fs::exists on the plain path would follow link.txt to the
        // victim, which is still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / relative)));
    }
    EXPECT_EQ(ReadFile(outside / "victim.txt"), "precious");
}
