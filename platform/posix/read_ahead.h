// Read-ahead for the files the POSIX layer opens for reading. The engine reads its archive in
// small pieces (30-byte local headers, 4-byte signatures, 2048-byte blocks) with a seek before
// every entry; each piece would otherwise be a system call. A reader holds the position of its
// file itself and fills a 16 KiB buffer with pread, so that a seek costs nothing and moves within
// the buffer where it can. The file's kernel offset is not used while a reader is attached.
//
// The engine opens the archive once per entry. When a reader is detached (the file is closed),
// its buffer is kept, and a file opened next whose identity (device, inode, size, modification
// and change times) is the same adopts it: the next entry's local header usually lies in it.
// Any write to the file changes its change time, so a changed file never sees old bytes.
#pragma once

#include <cstdint>
#include <sys/stat.h>

namespace platform::posix {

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
