#pragma once
// The image parameter: a picture file as Base64, percent-encoded.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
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

// The same, or nullopt when the parameter would be longer than limit. A file whose Base64
// text alone (fixed by its size) is over the limit is opened but not read, so choosing a
// huge file by mistake costs neither its time nor its memory. Throws FileError.
std::optional<std::string> MakeImageParameter(const std::filesystem::path& file, std::size_t limit);

// The image parameter of bytes in memory, built in one pass: byte for byte what HTTPEncode
// makes of their Base64 text.
std::string ImageParameterOf(std::span<const std::byte> bytes);
// The same, or nullopt as soon as the parameter is known to be longer than limit.
std::optional<std::string> ImageParameterOf(std::span<const std::byte> bytes, std::size_t limit);

}  // namespace pv
