#include "platform/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "platform/Descriptor.h"

namespace pv {

namespace {

namespace fs = std::filesystem;

std::string Message(const fs::path& path) {
    std::error_code ec;
    const fs::path full = fs::absolute(path, ec);
    return "Unable to write to " + (ec ? path : full).string();
}

// An open folder: the names written are looked up in it, never again along its path.
using Folder = Descriptor;

// The folder of a path the user gave, links on the way included: they are the user's own.
Folder ParentOf(const fs::path& path) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    Folder folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        throw WriteError(path);
    }
    return folder;
}

// A temporary file is named "." + target + "." + kSuffixLength of kLetters.
constexpr std::string_view kLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kSuffixLength = 8;

std::string RandomSuffix() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string suffix(kSuffixLength, ' ');
    for (char& c : suffix) {
        c = kLetters[random() % kLetters.size()];
    }
    return suffix;
}

// The name is that of a temporary file of a write into a file named "*<suffix>".
bool IsTemporaryName(std::string_view name, std::span<const std::string_view> suffixes) {
    if (name.size() < kSuffixLength + 3 || !name.starts_with('.')) {
        return false;
    }
    const std::string_view random = name.substr(name.size() - kSuffixLength);
    const std::string_view target = name.substr(1, name.size() - kSuffixLength - 2);
    return name[name.size() - kSuffixLength - 1] == '.' &&
           random.find_first_not_of(kLetters) == std::string_view::npos &&
           std::ranges::any_of(suffixes, [&](std::string_view suffix) {
               return target.size() > suffix.size() && target.ends_with(suffix);
           });
}

// The temporary file of one write beside its target, removed unless it replaced the target.
class TempFile {
public:
    TempFile(const Folder& folder, std::string target)
        : dir_(folder.get()), target_(std::move(target)) {}
    ~TempFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
        if (!committed_ && made_) {
            unlinkat(dir_, name_.c_str(), 0);
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool Open() {
        // O_EXCL: a new file of ours, never one that someone else put there.
        for (int attempt = 0; attempt < 100 && !made_; ++attempt) {
            name_ = "." + target_ + "." + RandomSuffix();
            fd_ = openat(dir_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         0600);
            made_ = fd_ >= 0;
            if (!made_ && errno != EEXIST) {
                break;
            }
        }
        return made_;
    }
    int fd() const { return fd_; }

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
        return rc == 0;
    }
    // Renames the file onto the target: the entry there, a link too, is replaced, never
    // followed.
    bool Replace() {
        committed_ = renameat(dir_, name_.c_str(), dir_, target_.c_str()) == 0;
        return committed_;
    }
    // The open file, now the caller's to close.
    int Release() { return std::exchange(fd_, -1); }

private:
    int dir_;
    std::string target_;
    std::string name_;
    int fd_ = -1;
    bool made_ = false;
    bool committed_ = false;
};

// The temporary file that will replace `name` in the folder: mode and owner as the rules in
// the header say. Throws WriteError(shown) when the name cannot be replaced.
void Prepare(TempFile& tmp, const Folder& folder, const std::string& name, const fs::path& shown,
             fs::perms newFileMode) {
    if (name.empty() || name == "." || name == "..") {
        throw WriteError(shown);
    }
    // What stands at the name itself, never what a link there names.
    struct stat st {};
    mode_t mode = static_cast<mode_t>(newFileMode);
    bool keepOwner = false;
    if (fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            throw WriteError(shown);
        }
        if (S_ISREG(st.st_mode)) {
            // The rename would replace a file that the user made read-only; refuse as a
            // write in place would, and for root too (root passes every permission check).
            if ((st.st_mode & 0222) == 0 ||
                faccessat(folder.get(), name.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0) {
                throw WriteError(shown);
            }
            mode = st.st_mode & 07777;
            keepOwner = st.st_uid != geteuid() || st.st_gid != getegid();
        }
    } else if (errno != ENOENT) {
        throw WriteError(shown);
    }
    if (!tmp.Open() || fchmod(tmp.fd(), mode) != 0) {
        throw WriteError(shown);
    }
    if (keepOwner && fchown(tmp.fd(), st.st_uid, st.st_gid) != 0) {
        // Only root may give a file away; otherwise it becomes ours, as any rewrite would.
    }
}

// The folder of `relative` below root, opened one folder at a time from root, each made when
// missing if create: a link on the way is refused (O_NOFOLLOW), as is a way up or out.
Folder FolderBelow(const fs::path& root, const fs::path& relative, const fs::path& shown,
                   bool create) {
    if (relative.has_root_path()) {
        throw WriteError(shown);
    }
    Folder folder(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        throw WriteError(shown);
    }
    for (const fs::path& part : relative.parent_path()) {
        const std::string name = part.string();
        if (name == "." || name.empty()) {
            continue;
        }
        if (name == "..") {
            throw WriteError(shown);
        }
        if (create && mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
            throw WriteError(shown);
        }
        Folder next(
            openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            throw WriteError(shown);
        }
        folder = std::move(next);
    }
    return folder;
}

void WriteIn(const Folder& folder, const std::string& name, const fs::path& shown,
             std::string_view data, fs::perms newFileMode) {
    TempFile tmp(folder, name);
    Prepare(tmp, folder, name, shown, newFileMode);
    if (!tmp.WriteAll(data) || fsync(tmp.fd()) != 0 || !tmp.Close() || !tmp.Replace()) {
        throw WriteError(shown);
    }
}

constexpr std::size_t kStreamBuffer = 64 * 1024;

// Deeper folders are left alone: each level holds a descriptor open.
constexpr int kDeepestFolder = 64;

// An open folder listing, closed with it.
struct CloseListing {
    void operator()(DIR* listing) const { closedir(listing); }
};
using Listing = std::unique_ptr<DIR, CloseListing>;

void RemoveStaleIn(const Folder& folder, std::span<const std::string_view> suffixes, time_t before,
                   int depth) {
    const int fd = dup(folder.get());  // fdopendir takes the descriptor for its own
    if (fd < 0) {
        return;
    }
    const Listing listing(fdopendir(fd));
    if (!listing) {
        close(fd);
        return;
    }
    while (const dirent* entry = readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const bool mayBeFolder = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
        const bool mayBeTemporary = (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) &&
                                    IsTemporaryName(name, suffixes);
        struct stat st {};
        if ((!mayBeFolder && !mayBeTemporary) ||
            fstatat(folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode) && depth < kDeepestFolder) {
            const Folder inner(openat(folder.get(), entry->d_name,
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner.get() >= 0) {
                RemoveStaleIn(inner, suffixes, before, depth + 1);
            }
        } else if (S_ISREG(st.st_mode) && mayBeTemporary && st.st_mtime < before) {
            unlinkat(folder.get(), entry->d_name, 0);
        }
    }
}

}  // namespace

WriteError::WriteError(const std::filesystem::path& path)
    : std::runtime_error(Message(path)),
      reason_(errno != 0 ? std::generic_category().message(errno) : std::string()) {}

void WriteFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::filesystem::perms newFileMode) {
    WriteIn(ParentOf(path), path.filename().string(), path, data, newFileMode);
}

void WriteFileBelow(const std::filesystem::path& root, const std::filesystem::path& relative,
                    std::string_view data, std::filesystem::perms newFileMode) {
    const fs::path shown = root / relative;
    std::error_code ec;
    fs::create_directories(root, ec);
    WriteIn(FolderBelow(root, relative, shown, true), relative.filename().string(), shown, data,
            newFileMode);
}

void RemoveFileBelow(const std::filesystem::path& root, const std::filesystem::path& relative) {
    const fs::path shown = root / relative;
    std::optional<Folder> folder;
    try {
        folder.emplace(FolderBelow(root, relative, shown, false));
    } catch (const WriteError&) {
        // A missing folder holds nothing to remove; one behind a link is not ours to touch,
        // and the write that follows fails on it.
        return;
    }
    const std::string name = relative.filename().string();
    struct stat st {};
    if (fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISDIR(st.st_mode)) {
        return;  // no file there
    }
    if (unlinkat(folder->get(), name.c_str(), 0) != 0) {
        throw WriteError(shown);
    }
}

void RemoveStaleTemporaryFiles(const std::filesystem::path& root,
                               std::span<const std::string_view> suffixes,
                               std::chrono::seconds age) {
    const Folder folder(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return;
    }
    const auto before = std::chrono::system_clock::now() - age;
    RemoveStaleIn(folder, suffixes, std::chrono::system_clock::to_time_t(before), 0);
}

OutputFile::OutputFile(const std::filesystem::path& path, std::filesystem::perms newFileMode)
    : std::ostream(nullptr) {
    rdbuf(&buffer_);
    try {
        const Folder folder = ParentOf(path);
        const std::string name = path.filename().string();
        TempFile tmp(folder, name);
        Prepare(tmp, folder, name, path, newFileMode);
        if (!tmp.Replace()) {
            throw WriteError(path);
        }
        buffer_.Attach(tmp.Release());
    } catch (const WriteError& e) {
        reason_ = e.Reason();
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
