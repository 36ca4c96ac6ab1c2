#include "app/write_through.h"

#include <windows.h>

#include "app/install_files.h"
#include "app/parallel_jobs.h"
#include "platform/win32/owned_handle.h"

namespace app {
namespace {

std::uint32_t WriteThroughOne(const WriteThroughJob& job) {
    if (job.open.IsOpen()) {
        if (FlushFileBuffers(reinterpret_cast<HANDLE>(job.open.native))) return 0;
    } else {
        // Opened again by name: whatever looked at the file since it was closed may still hold it.
        platform::win32::OwnedHandle file;
        if (const std::uint32_t error = RetriedWhileHeld([&] {
                file.reset(CreateFileA(job.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
                return file.get() == INVALID_HANDLE_VALUE ? GetLastError() : 0;
            });
            error != 0)
            return error;
        if (FlushFileBuffers(file.get())) return 0;
    }
    return GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
}

// Up to 16 flushes at once, one thread more for each 4 files: the file system's journal commits
// waiting flushes together, so more threads finish sooner, while each thread reserves its stack
// in a 32-bit address space (bench/README.md has the measurements behind the bound).
constexpr Threads Flushers{16, 4};

}  // namespace

WriteThroughResult WriteThrough(const std::vector<WriteThroughJob>& jobs) {
    const ParallelResult result = RunInParallel(
        jobs.size(), [&jobs](std::size_t i) { return WriteThroughOne(jobs[i]); }, Flushers);
    return {result.error, result.failedJob};
}

}  // namespace app
