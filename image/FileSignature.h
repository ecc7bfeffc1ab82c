#pragma once
// What a file is by its first bytes, whatever its name says. A batch sends a file only when
// they say JPEG, PNG, BMP or PDF: a misnamed file, or a link to one, must not carry a key or
// a password file to the service.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace pv {

enum class FileSignature : std::uint8_t { Other, Jpeg, Png, Bmp, Pdf };

// The kind the bytes begin with: FF D8 FF, 89 "PNG" 0D 0A 1A 0A, "BM", "%PDF-".
FileSignature SignatureOf(std::string_view head);

// The kind of the file's first bytes (a link is followed); Other for a file that cannot be
// opened or read, and for anything but a regular file, which is neither read nor waited for.
FileSignature SignatureOfFile(const std::filesystem::path& file);

inline bool IsPictureSignature(FileSignature signature) {
    return signature == FileSignature::Jpeg || signature == FileSignature::Png ||
           signature == FileSignature::Bmp;
}

}  // namespace pv
