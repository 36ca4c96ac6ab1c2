#include "app/write_through.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/install_files.h"
#include "platform/win32/owned_handle.h"

namespace app {
namespace {

// Files are written through by up to this many threads.
constexpr std::size_t Flushers = 8;
// One thread more for each this many files: a thread costs more to start than a few flushes take.
constexpr std::size_t FilesPerFlusher = 8;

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

}  // namespace

WriteThroughResult WriteThrough(const std::vector<WriteThroughJob>& jobs) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{jobs.size()};
    std::atomic<std::uint32_t> failure{0};
    const auto flush = [&] {
        for (std::size_t i; (i = next++) < jobs.size() && failure == 0;) {
            const std::uint32_t error = WriteThroughOne(jobs[i]);
            std::uint32_t expected = 0;
            if (error != 0 && failure.compare_exchange_strong(expected, error)) failed = i;
        }
    };
    const std::size_t helpers = jobs.empty() ? 0 : std::min(Flushers - 1, (jobs.size() - 1) / FilesPerFlusher);
    std::vector<std::thread> flushers;
    for (std::size_t i = 0; i < helpers; ++i) flushers.emplace_back(flush);
    flush();
    for (std::thread& flusher : flushers) flusher.join();
    return {failure, failure != 0 ? failed.load() : 0};
}

}  // namespace app
