#include "platform/Ini.h"

// Placeholder until the INI module lands: reads nothing, writes nothing.
namespace ini {
IniFile::IniFile(std::filesystem::path path, std::filesystem::perms newFileMode)
    : path_(std::move(path)), newFileMode_(newFileMode) {}
std::string IniFile::ReadString(std::string_view, std::string_view, std::string_view d) const {
    return std::string(d);
}
int IniFile::ReadInteger(std::string_view, std::string_view, int d) const { return d; }
bool IniFile::SectionExists(std::string_view) const { return false; }
std::vector<std::string> IniFile::ReadSectionKeys(std::string_view) const { return {}; }
void IniFile::WriteString(std::string_view, std::string_view, std::string_view) {}
void IniFile::EraseSection(std::string_view) {}
}  // namespace ini
