#pragma once
// INI files: case-insensitive section and key names, CR LF written, LF and CR LF read,
// keys replaced in place, new keys at the end of their section, other lines untouched.
// Every write replaces the file atomically and keeps its mode. Reads use the first section
// of a name and the first key of a name in it; junk lines are kept and otherwise ignored.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AtomicFile.h"

namespace ini {

// "Unable to write to <full path>".
using WriteError = pv::WriteError;

class IniFile {
public:
    // Reads the file if it exists; a missing or unreadable file reads as empty.
    // newFileMode: the permissions of a file that a write has to create.
    explicit IniFile(std::filesystem::path path,
                     std::filesystem::perms newFileMode = std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write |
                                                          std::filesystem::perms::group_read |
                                                          std::filesystem::perms::others_read);

    const std::filesystem::path& Path() const { return path_; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // The value as an integer (run-time library conversion), or the default.
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
    // True when a header of that name exists, with or without keys.
    bool SectionExists(std::string_view section) const;
    std::vector<std::string> ReadSectionKeys(std::string_view section) const;

    // Both write the file at once; throw WriteError when it cannot be written.
    // They start from the file as it is now on disk, so that lines another program wrote
    // since it was read are kept. A file without any write permission counts as
    // read-only, even for root; names or a value holding a line end are refused.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    // Erases every section of that name; writes nothing when there is none.
    void EraseSection(std::string_view section);

private:
    void Reload();  // before a write; throws WriteError when an existing file cannot be read
    void Save(std::vector<std::string> lines);
    [[noreturn]] void Fail() const;

    std::filesystem::path path_;
    std::filesystem::perms newFileMode_;
    std::vector<std::string> lines_;  // the file's lines without line ends
    std::string bom_;                 // a byte-order mark that the file began with, kept
};

}  // namespace ini
