/*
 * Holds a folder by keeping locked files open: a whole run locks the common file exclusively,
 * while shards share it and each locks a file of its own. Closing the descriptors gives the locks
 * up; the files stay in the folder.
 */
#include "batch/BatchLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace pv {

OutputFolderLock::~OutputFolderLock() {
    Release();
}

void OutputFolderLock::Release() {
    for (const int fd : files_) {
        close(fd);
    }
    files_.clear();
}

BatchProblem OutputFolderLock::Take(const std::filesystem::path& outDir,
                                    std::optional<std::pair<int, int>> shard) {
    // flock conflicts even within one process, so a second Take could otherwise be refused by this
    // object's own lock.
    Release();
    std::vector<std::pair<std::string, int>> locks = {
        {".pellavine.lock", shard ? LOCK_SH : LOCK_EX}};
    if (shard) {
        locks.emplace_back(".pellavine.shard-" + std::to_string(shard->first) + "-of-" +
                               std::to_string(shard->second) + ".lock",
                           LOCK_EX);
    }
    for (const auto& [name, kind] : locks) {
        const std::filesystem::path file = outDir / name;
        // Never through a link, never waiting on a pipe that someone put there.
        const int fd =
            open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 0644);
        if (fd >= 0) {
            files_.push_back(fd);
        }
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            // errno is read before Release, whose close calls may change it.
            const int error = fd < 0 ? errno : EINVAL;
            Release();
            return {BatchReason::OutputFolder, std::generic_category().message(error),
                    file.string()};
        }
        // When the shard's own lock is refused, Release also drops the shared one taken before it.
        if (flock(fd, kind | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            Release();
            return {BatchReason::FolderInUse, {}, outDir.string()};
        }
    }
    return {};
}

}  // namespace pv
