#pragma once
// Whole-file writes that either replace a file completely or leave it as it was: the INI
// files and the saved answers both go through here.

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace pv {

// "Unable to write to <full path>".
class WriteError : public std::runtime_error {
public:
    explicit WriteError(const std::filesystem::path& path);
};

// Replaces the file's content with data: a temporary file in the same folder, flushed to
// disk, then renamed over the file. An existing file keeps its mode (and its owner where
// we may give it away); a symbolic link is written through, so that the link stays. A file
// without any write permission counts as read-only, even for root. A new file gets
// newFileMode. Throws WriteError, and leaves no temporary file behind, when it fails.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::filesystem::perms newFileMode);

}  // namespace pv
