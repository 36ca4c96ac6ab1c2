// Read-ahead for the files the POSIX layer opens for reading. The engine reads its archive in
// small pieces (30-byte local headers, 4-byte signatures, 2048-byte blocks) with a seek before
// every entry; each piece would otherwise be a system call. A reader holds the position of its
// file itself and fills a 16 KiB buffer with pread, so that a seek costs nothing and moves within
// the buffer where it can. The file's kernel offset is not used while a reader is attached.
//
// The engine opens the archive once per entry. When a reader is detached (the file is closed),
// its buffer is kept, and a file opened next whose identity (device, inode, size, modification
// and change times) is the same adopts it: the next entry's local header usually lies in it.
// A write to the file moves its change time, but only to the time stamp clock's current tick: a
// file rewritten with the same size within the tick of its last change keeps its identity. So a
// buffer is kept only when its file was opened at least one tick after the file's last change
// (the "racy clean" rule of version-control tools): every later write then shows as a new
// change time.
//
// Threading: the layer serves one thread at a time, as the engine does (it has one extraction
// state per process); its tables and the path scratch of files.cpp are not guarded.
#pragma once

#include <cstdint>
#include <sys/stat.h>
#include <ctime>

namespace platform::posix {

// The time stamp tick of a file whose last change time is `changed`: the resolution of the coarse
// clock the kernel stamps files with; two seconds (the coarsest file system's step) for a time
// with no nanoseconds, as a file system that keeps whole seconds gives.
timespec TimestampTick(const timespec& changed);
// True when a buffer filled at `now` or later may be kept for a file whose last change time is
// `changed`: `now` lies at least `tick` after it.
bool SettledAt(const timespec& changed, const timespec& now, const timespec& tick);

// Attaches a reader to a descriptor just opened for reading; `info` is its fstat.
void AttachReader(int fd, const struct stat& info);
// Detaches the reader of `fd` (before the descriptor is closed), if it has one.
void DetachReader(int fd);

// For a descriptor with a reader: reads through it, sets `handled` and returns 0 or the errno of
// the failed read (`transferred` is what arrived before it; 0 at the end of the file). Without a
// reader `handled` is false and nothing happens.
int ReadThroughReader(int fd, void* buffer, std::uint32_t count, std::uint32_t& transferred, bool& handled);
// The device and inode of the file `fd` reads, as fstat gave them when it was opened; false
// when `fd` has no reader.
bool ReaderFileId(int fd, dev_t& device, ino_t& inode);
// Moves the reader of `fd` to an absolute position; false when `fd` has no reader.
bool SeekReader(int fd, std::uint32_t position);

}  // namespace platform::posix
