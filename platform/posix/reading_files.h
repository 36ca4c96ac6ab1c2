// The files the POSIX layer has open for reading, and the one descriptor it keeps open past its
// close. The engine opens its archive by path again for every entry it extracts, while the
// unpacking driver keeps the same archive open for the whole run: a descriptor closed while
// another of the same file stays open is kept (parked), and the next open of the same path takes
// it back when the path still names that file unchanged (device, inode, size, modification and
// change times, by one stat of the path: an open would give a descriptor of that very file in
// that very state). A file is never kept open once none of its descriptors is open any more.
//
// Threading: one thread at a time, as read_ahead.h says for the whole layer.
#pragma once

#include <string_view>
#include <sys/stat.h>

namespace platform::posix {

// Notes a descriptor just opened for reading `path` (as the caller typed it); `info` is its fstat.
void NoteOpenedForReading(int fd, std::string_view path, const struct stat& info);

// True when a descriptor of `path` is parked.
bool HasParked(std::string_view path);

// The parked descriptor of `path` when `info` (a stat of the path now) describes its file as it
// was when it was opened; it is then open again for the caller. -1 otherwise.
int TakeParked(std::string_view path, const struct stat& info);

// True while a descriptor opened for reading is open (parked ones aside).
bool AnyOpenForReading();

// Closes `fd`, or parks it when it was opened for reading and another open descriptor reads the
// same file; a parked descriptor whose file no open descriptor reads any more is closed.
void CloseDescriptor(int fd);

}  // namespace platform::posix
