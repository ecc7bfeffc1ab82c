#pragma once
// The image parameter: a picture file as Base64, percent-encoded.

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace pv {

inline constexpr std::size_t kImageParameterLimit = 4 * 1024 * 1024;

// The file cannot be opened or read; what() names the full path and the system's reason.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Base64 of the whole file, then HTTPEncode. Throws FileError.
std::string MakeImageParameter(const std::filesystem::path& file);

}  // namespace pv
