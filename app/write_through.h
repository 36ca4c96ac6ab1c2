// Files written through to the disk by several threads at once (app/parallel_jobs.h): each flush
// waits for the disk, and the file system's journal takes several at once about as fast as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace app {

// One file: flushed on `open` when it is given, otherwise opened again by `path` (without
// following a reparse point at its name) and flushed.
struct WriteThroughJob {
    std::string path;
    platform::File open;
};

// 0 when every file is on the disk; otherwise the first failure met (the Windows error) and the
// index of its job. The files after a failure may be left unflushed.
struct WriteThroughResult {
    std::uint32_t error = 0;
    std::size_t failedJob = 0;
};
WriteThroughResult WriteThrough(const std::vector<WriteThroughJob>& jobs);

}  // namespace app
