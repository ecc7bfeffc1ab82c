// The INI reader: any file reads without a crash, and a write keeps what it did not touch
// readable with the same values.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Ini.h"

namespace {

std::filesystem::path Folder() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("pellavine-fuzz-ini-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = Folder() / "Token.ini";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ini::IniFile ini(file);
    const std::string before = ini.ReadString("par", "size", "-");
    (void)ini.ReadInteger("par", "size", 9);
    (void)ini.SectionExists("Token");
    for (const auto& key : ini.ReadSectionKeys("Token")) {
        (void)ini.ReadString("Token", key, "");
    }
    try {
        ini.WriteString("Token", "access_token", "24.abc");
        ini::IniFile again(file);
        if (again.ReadString("Token", "access_token", "") != "24.abc") {
            std::abort();
        }
        if (again.ReadString("par", "size", "-") != before) {
            std::abort();  // a write in one section changed another
        }
        again.EraseSection("Token");
        if (ini::IniFile(file).SectionExists("Token")) {
            std::abort();
        }
    } catch (const ini::WriteError&) {
        // A file that cannot be rewritten (e.g. not readable back) is reported, not fatal.
    }
    return 0;
}
