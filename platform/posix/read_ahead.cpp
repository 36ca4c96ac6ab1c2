#include "platform/posix/read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <unistd.h>
#include <vector>

namespace platform::posix {
namespace {

// A fill serves the small reads of a few entries (a local header and a few 2048-byte blocks
// each). It is kept small because the bytes a fill takes ahead may go to a large read after all
// (the stored copy's 32 KiB chunks behind the next header), and those are copied twice.
constexpr std::uint32_t ReadAheadSize = 16 * 1024;
// A read at least this large goes straight into the caller's buffer once the buffered bytes are
// used: copying it through the buffer would only add a copy.
constexpr std::uint32_t DirectReadMinimum = 8 * 1024;

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    timespec changed{};
};

FileIdentity IdentityOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && SameTime(a.modified, b.modified) &&
           SameTime(a.changed, b.changed);
}

struct Reader {
    int fd = -1;  // -1: the slot is free
    FileIdentity identity;
    bool settled = false;        // opened a tick or more after the file's last change: the buffer may be kept
    std::uint64_t position = 0;  // where the next read starts
    std::uint64_t bufferStart = 0;
    std::uint32_t bufferLength = 0;  // 0: the buffer holds nothing
    std::unique_ptr<std::uint8_t[]> buffer;
};

// Few files are open for reading at once (the engine's archive, the driver's, the directory
// reader's), so the slots are searched in turn; a freed slot keeps its buffer for the next file.
std::vector<Reader> readers;
// The buffer of the reader detached last, with the identity of its file.
Reader kept;

Reader* FindReader(int fd) {
    for (Reader& reader : readers) {
        if (reader.fd == fd) return &reader;
    }
    return nullptr;
}

bool Holds(const Reader& reader, std::uint64_t position) {
    return position >= reader.bufferStart && position - reader.bufferStart < reader.bufferLength;
}

// 0, or the errno of the failed read; `got` is 0 at the end of the file.
int ReadAt(int fd, std::uint8_t* into, std::uint32_t count, std::uint64_t position, std::uint32_t& got) {
    for (;;) {
        const ssize_t n = pread(fd, into, count, static_cast<off_t>(position));
        if (n >= 0) {
            got = static_cast<std::uint32_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

std::int64_t Nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

timespec TimestampTick(const timespec& changed) {
    if (changed.tv_nsec == 0) return {2, 0};
    static const timespec coarse = [] {
        timespec resolution{0, 10000000};  // 10 ms, the longest tick of a common kernel setting
#if defined(CLOCK_REALTIME_COARSE)
        clock_getres(CLOCK_REALTIME_COARSE, &resolution);
#endif
        return resolution;
    }();
    return coarse;
}

bool SettledAt(const timespec& changed, const timespec& now, const timespec& tick) {
    return Nanoseconds(now) - Nanoseconds(changed) >= Nanoseconds(tick);
}

void AttachReader(int fd, const struct stat& info) {
    DetachReader(fd);  // a descriptor number closed behind the layer's back and handed out again
    Reader* reader = FindReader(-1);
    if (reader == nullptr) reader = &readers.emplace_back();
    reader->fd = fd;
    reader->identity = IdentityOf(info);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    reader->settled = SettledAt(info.st_ctim, now, TimestampTick(info.st_ctim));
    reader->position = 0;
    reader->bufferLength = 0;
    if (kept.bufferLength > 0 && SameFile(kept.identity, reader->identity)) {
        std::swap(reader->buffer, kept.buffer);
        reader->bufferStart = kept.bufferStart;
        reader->bufferLength = kept.bufferLength;
        kept.bufferLength = 0;
    }
}

void DetachReader(int fd) {
    Reader* reader = FindReader(fd);
    if (reader == nullptr) return;
    if (reader->bufferLength > 0 && reader->settled) {
        std::swap(kept.buffer, reader->buffer);
        kept.identity = reader->identity;
        kept.bufferStart = reader->bufferStart;
        kept.bufferLength = reader->bufferLength;
    }
    reader->fd = -1;
    reader->bufferLength = 0;
}

int ReadThroughReader(int fd, void* buffer, std::uint32_t count, std::uint32_t& transferred, bool& handled) {
    transferred = 0;
    Reader* reader = FindReader(fd);
    handled = reader != nullptr;
    if (reader == nullptr) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (transferred < count) {
        if (Holds(*reader, reader->position)) {
            const std::uint64_t offset = reader->position - reader->bufferStart;
            const std::uint32_t n =
                std::min<std::uint32_t>(count - transferred, reader->bufferLength - static_cast<std::uint32_t>(offset));
            std::memcpy(out + transferred, reader->buffer.get() + offset, n);
            reader->position += n;
            transferred += n;
            continue;
        }
        std::uint32_t got = 0;
        const std::uint32_t rest = count - transferred;
        if (rest >= DirectReadMinimum) {
            if (const int error = ReadAt(fd, out + transferred, rest, reader->position, got); error != 0) return error;
            if (got == 0) break;
            reader->position += got;
            transferred += got;
            continue;
        }
        if (reader->buffer == nullptr) reader->buffer = std::make_unique_for_overwrite<std::uint8_t[]>(ReadAheadSize);
        reader->bufferLength = 0;
        if (const int error = ReadAt(fd, reader->buffer.get(), ReadAheadSize, reader->position, got); error != 0) {
            return error;
        }
        if (got == 0) break;
        reader->bufferStart = reader->position;
        reader->bufferLength = got;
    }
    return 0;
}

bool ReaderFileId(int fd, dev_t& device, ino_t& inode) {
    const Reader* reader = FindReader(fd);
    if (reader == nullptr) return false;
    device = reader->identity.device;
    inode = reader->identity.inode;
    return true;
}

bool SeekReader(int fd, std::uint32_t position) {
    Reader* reader = FindReader(fd);
    if (reader == nullptr) return false;
    reader->position = position;
    return true;
}

}  // namespace platform::posix
