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
    explicit TempFile(const fs::path& target) {
        const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
        name_ = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
        fd_ = mkstemp(name_.data());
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

private:
    std::string name_;
    int fd_ = -1;
    bool closed_ = false;
    bool committed_ = false;
};

}  // namespace

WriteError::WriteError(const std::filesystem::path& path) : std::runtime_error(Message(path)) {}

void WriteFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::filesystem::perms newFileMode) {
    // Through a symbolic link to the file that it names, so that the link stays.
    std::error_code ec;
    fs::path target = path;
    if (fs::is_symlink(path, ec)) {
        const fs::path resolved = fs::canonical(path, ec);
        if (!ec) {
            target = resolved;
        }
    }

    // The rename would replace a file that the user made read-only; refuse as a write in
    // place would, and for root too (root passes every permission check).
    struct stat st {};
    mode_t mode = static_cast<mode_t>(newFileMode);
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0) {
            throw WriteError(path);
        }
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        throw WriteError(path);
    }

    TempFile tmp(target);
    if (!tmp.ok() || fchmod(tmp.fd(), mode) != 0) {
        throw WriteError(path);
    }
    if (exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
        if (fchown(tmp.fd(), st.st_uid, st.st_gid) != 0) {
            // Only root may give a file away; otherwise it becomes ours, as any rewrite would.
        }
    }
    if (!tmp.WriteAll(data) || fsync(tmp.fd()) != 0 || !tmp.Close() ||
        rename(tmp.name().c_str(), target.c_str()) != 0) {
        throw WriteError(path);
    }
    tmp.Commit();
}

}  // namespace pv
