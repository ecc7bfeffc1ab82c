#pragma once
// One run at a time on an output folder: two processes on one folder would each send every
// item. A run holds a lock (flock) on a file in the folder for its length; the shards of
// one run (--shard K/N) share the folder, each shard in one process at a time.

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "batch/BatchReason.h"

namespace pv {

// The locks a run holds on its output folder, released when destroyed.
class OutputFolderLock {
public:
    OutputFolderLock() = default;
    ~OutputFolderLock();
    OutputFolderLock(const OutputFolderLock&) = delete;
    OutputFolderLock& operator=(const OutputFolderLock&) = delete;
    OutputFolderLock(OutputFolderLock&&) = delete;
    OutputFolderLock& operator=(OutputFolderLock&&) = delete;

    // A whole run takes ".pellavine.lock" alone; shard K of N shares it with the other shards
    // and takes ".pellavine.shard-K-of-N.lock" alone. A FolderInUse problem when another run
    // holds what this one needs, an OutputFolder problem with the system's reason when a lock
    // file cannot be opened; nothing is held then. A file system that cannot lock at all
    // leaves the run unlocked rather than stopped.
    BatchProblem Take(const std::filesystem::path& outDir,
                      std::optional<std::pair<int, int>> shard);

private:
    void Release();

    std::vector<int> files_;
};

}  // namespace pv
