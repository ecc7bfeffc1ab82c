#pragma once
// The files the program writes: INI files, saved answers, a run's answers and its JSON
// lines. None is ever written through what stands at its path: a symbolic link, a named
// pipe or a device there is replaced by the new file (rename onto the path itself), so that
// a link planted in a shared folder cannot send the program's output anywhere else.

#include <chrono>
#include <filesystem>
#include <ostream>
#include <span>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

// "Unable to write to <full path>"; Reason() is the system's words for the failure that
// caused it (errno when it was made), empty when there was none.
class WriteError : public std::runtime_error {
public:
    explicit WriteError(const std::filesystem::path& path);
    const std::string& Reason() const { return reason_; }

private:
    std::string reason_;
};

// Replaces the file's content with data: a temporary file in the same folder, flushed to
// disk, then renamed onto the path. An existing regular file keeps its mode (and its owner
// where we may give it away); anything else at the path gets newFileMode, as a new file
// does. A file without any write permission counts as read-only, even for root; a folder
// cannot be replaced. Throws WriteError, and leaves no temporary file behind, when it fails.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::filesystem::perms newFileMode);

// As WriteFileAtomically, for the file at `relative` below `root` (a run's output folder,
// made when missing): the folders on the way are made as needed, and none of them may be a
// symbolic link, which someone else could have planted to take the file elsewhere.
void WriteFileBelow(const std::filesystem::path& root, const std::filesystem::path& relative,
                    std::string_view data, std::filesystem::perms newFileMode);

// Removes the file (or link) at `relative` below root, never through a link on the way: none
// there, a folder there, or a folder on the way that is a link, are left alone. Throws
// WriteError when the file stays.
void RemoveFileBelow(const std::filesystem::path& root, const std::filesystem::path& relative);

// Removes, below root, the temporary files that writes into files named "*<suffix>" (one of
// suffixes) left when their process was killed, once they are older than age: only regular
// files named exactly as a write names them, never through a link, nor a link itself.
// Whatever cannot be read or removed is left alone.
void RemoveStaleTemporaryFiles(const std::filesystem::path& root,
                               std::span<const std::string_view> suffixes,
                               std::chrono::seconds age);

// A file written as a stream (a run's JSON lines, as the items end), made anew at its path
// as WriteFileAtomically makes it, then written piece by piece. Like std::ofstream, it is
// in a failed state when the file cannot be made, and when a write fails.
class OutputFile : public std::ostream {
public:
    OutputFile(const std::filesystem::path& path, std::filesystem::perms newFileMode);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&&) = delete;
    OutputFile& operator=(OutputFile&&) = delete;

    // Writes what is buffered and closes the file; the stream fails when that fails.
    void Close();
    // Why the file could not be made, as WriteError::Reason() says it.
    const std::string& Reason() const { return reason_; }

private:
    class Buffer : public std::streambuf {
    public:
        Buffer();
        ~Buffer() override;
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;
        Buffer(Buffer&&) = delete;
        Buffer& operator=(Buffer&&) = delete;

        void Attach(int fd) { fd_ = fd; }
        bool Close();

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        bool Flush();
        int fd_ = -1;
        std::vector<char> space_;
    };
    Buffer buffer_;
    std::string reason_;
};

}  // namespace pv
