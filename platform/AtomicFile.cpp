#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace pv {

namespace {

namespace fs = std::filesystem;

std::string Message(const fs::path& path) {
    std::error_code ec;
    const fs::path full = fs::absolute(path, ec);
    return "Unable to write to " + (ec ? path : full).string();
}

// The temporary file of one write, removed unless it replaced the target.
class TempFile {
public:
    TempFile() = default;
    void Open(const fs::path& target) {
        const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
        name_ = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
        fd_ = mkostemp(name_.data(), O_CLOEXEC);
    }
    ~TempFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
        if (!committed_ && ok()) {
            unlink(name_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool ok() const { return fd_ >= 0 || closed_; }
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    bool WriteAll(std::string_view data) const {
        while (!data.empty()) {
            const ssize_t n = write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool Close() {
        const int rc = close(fd_);
        fd_ = -1;
        closed_ = true;
        return rc == 0;
    }
    void Commit() { committed_ = true; }
    // The open file, now the caller's to close.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        closed_ = true;
        return fd;
    }

private:
    std::string name_;
    int fd_ = -1;
    bool closed_ = false;
    bool committed_ = false;
};

// The temporary file that will replace the path: mode and owner as the rules in the header
// say. Throws WriteError when the path cannot be replaced.
void Prepare(TempFile& tmp, const fs::path& path, fs::perms newFileMode) {
    // lstat: what stands at the path itself, never what a link there names.
    struct stat st {};
    mode_t mode = static_cast<mode_t>(newFileMode);
    bool keepOwner = false;
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            throw WriteError(path);
        }
        if (S_ISREG(st.st_mode)) {
            // The rename would replace a file that the user made read-only; refuse as a
            // write in place would, and for root too (root passes every permission check).
            if ((st.st_mode & 0222) == 0 ||
                faccessat(AT_FDCWD, path.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0) {
                throw WriteError(path);
            }
            mode = st.st_mode & 07777;
            keepOwner = st.st_uid != geteuid() || st.st_gid != getegid();
        }
    } else if (errno != ENOENT) {
        throw WriteError(path);
    }
    tmp.Open(path);
    if (!tmp.ok() || fchmod(tmp.fd(), mode) != 0) {
        throw WriteError(path);
    }
    if (keepOwner && fchown(tmp.fd(), st.st_uid, st.st_gid) != 0) {
        // Only root may give a file away; otherwise it becomes ours, as any rewrite would.
    }
}

constexpr std::size_t kStreamBuffer = 64 * 1024;

}  // namespace

WriteError::WriteError(const std::filesystem::path& path) : std::runtime_error(Message(path)) {}

void WriteFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::filesystem::perms newFileMode) {
    TempFile tmp;
    Prepare(tmp, path, newFileMode);
    // rename() replaces the entry at the path, a link too, and never follows it.
    if (!tmp.WriteAll(data) || fsync(tmp.fd()) != 0 || !tmp.Close() ||
        rename(tmp.name().c_str(), path.c_str()) != 0) {
        throw WriteError(path);
    }
    tmp.Commit();
}

OutputFile::OutputFile(const std::filesystem::path& path, std::filesystem::perms newFileMode)
    : std::ostream(nullptr) {
    rdbuf(&buffer_);
    try {
        TempFile tmp;
        Prepare(tmp, path, newFileMode);
        if (rename(tmp.name().c_str(), path.c_str()) != 0) {
            throw WriteError(path);
        }
        tmp.Commit();
        buffer_.Attach(tmp.Release());
    } catch (const WriteError&) {
        setstate(std::ios::failbit);
    }
}

OutputFile::~OutputFile() = default;

void OutputFile::Close() {
    if (!buffer_.Close()) {
        setstate(std::ios::badbit);
    }
}

OutputFile::Buffer::Buffer() : space_(kStreamBuffer) {
    setp(space_.data(), space_.data() + space_.size());
}

OutputFile::Buffer::~Buffer() {
    Close();
}

bool OutputFile::Buffer::Close() {
    if (fd_ < 0) {
        return false;
    }
    const bool flushed = Flush();
    const int rc = close(fd_);
    fd_ = -1;
    return flushed && rc == 0;
}

bool OutputFile::Buffer::Flush() {
    const char* at = pbase();
    std::size_t left = static_cast<std::size_t>(pptr() - pbase());
    setp(space_.data(), space_.data() + space_.size());
    while (left > 0) {
        if (fd_ < 0) {
            return false;
        }
        const ssize_t n = ::write(fd_, at, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

OutputFile::Buffer::int_type OutputFile::Buffer::overflow(int_type c) {
    if (!Flush()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int OutputFile::Buffer::sync() {
    return Flush() ? 0 : -1;
}

}  // namespace pv
