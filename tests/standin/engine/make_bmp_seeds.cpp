// Writes every BMP of BmpSamples into a folder, one file each: the seeds of fuzz_bmp.
//   standin_bmp_seeds tests/fuzz/corpus/bmp

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "BmpSamples.h"

namespace {

// "OS/2 1.x header, palette" -> "os-2-1-x-header-palette"
std::string FileName(const std::string& name) {
    std::string out;
    for (const char c : name) {
        // The cast matters: std::isalnum is undefined for negative char values.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!out.empty() && out.back() != '-') {
            // A run of other characters becomes one hyphen, and none goes in front.
            out += '-';
        }
    }
    while (!out.empty() && out.back() == '-') {
        out.pop_back();
    }
    return out + ".bmp";
}

bool Write(const std::filesystem::path& path, const std::string& bytes) {
    // Binary mode keeps bytes such as 0x0A from being translated on some platforms.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: standin_bmp_seeds FOLDER\n", stderr);
        return 2;
    }
    using namespace standin::bmpsamples;
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    bool ok = true;
    for (const Variant& v : CommonVariants()) {
        // Write stands before ok, so one failed file doesn't keep the rest from being written.
        ok = Write(folder / FileName(v.name), MakeBmp(v)) && ok;
    }
    for (const Refused& r : RefusedBmps()) {
        // The prefix keeps a refused picture from overwriting a common variant with the same name.
        ok = Write(folder / FileName(std::string("refused ") + r.name), r.bytes) && ok;
    }
    if (!ok) {
        std::fprintf(stderr, "standin_bmp_seeds: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
