#pragma once
// INI files: case-insensitive section and key names, CR LF written, LF and CR LF read,
// keys replaced in place, new keys at the end of their section, other lines untouched.
// Every write replaces the file atomically and keeps its mode.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ini {

// "Unable to write to <full path>".
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
    bool SectionExists(std::string_view section) const;
    std::vector<std::string> ReadSectionKeys(std::string_view section) const;

    // Both write the file at once; throw WriteError when it cannot be written.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void EraseSection(std::string_view section);

private:
    std::filesystem::path path_;
    std::filesystem::perms newFileMode_;
    std::vector<std::string> lines_;  // the file's lines without line ends
};

}  // namespace ini
