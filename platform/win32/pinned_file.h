// The pinned file: the one file this process writes and then keeps open, for writing and deletion
// and sharing reading only, until it deletes it through that handle, its pin (the temporary
// archive, platform/win32/private_folder.h); and the engine's reads of it.
//
// While that handle is open, no other handle can be opened on the file for writing or deletion (a
// move or a rename is one): every later open must share what the pin has (writing, deletion),
// and the pin shares reading only. So the engine's reads of the file share writing and
// deletion, or they could not open at all; that lets no one else in, since every other writer or
// deleter still meets the pin. Only this file is read so: every other read open shares reading
// only.
//
// A name is not a file: a program that could rename the file's folder and put another in its
// place (Windows' access list forbids it to the user, Wine keeps no access list and lets a folder
// with open files be renamed) would have the engine open its own file under the same name. So each
// read open of the pinned path is checked against the pin: the same volume and file number, or
// the open is refused and the swap noted.
//
// Threading: one thread at a time, as the engine itself is used.
#pragma once

#include <windows.h>

#include <string_view>

namespace platform::win32 {

// Makes the file at `path` the pinned file, `pin` the open handle that has just written it.
// False when the handle's file cannot be identified (nothing is then pinned).
bool PinWrittenFile(HANDLE pin, std::string_view path);

// Forgets the pinned file (its handle is the caller's to close).
void UnpinWrittenFile();

// The share mode of a read open of `path`: FILE_SHARE_READ, with FILE_SHARE_WRITE and
// FILE_SHARE_DELETE for the pinned file's path (as it was written, character for character).
DWORD ReadingShareMode(std::string_view path);

// For a handle just opened for reading `path`: false when `path` is the pinned file's and the
// handle's file is another (or cannot be identified), which is then noted. True otherwise.
bool IsThePinnedFileWhereExpected(HANDLE opened, std::string_view path);

// True when a read open of the pinned path found another file since PinWrittenFile.
bool PinnedFileNameWasReplaced();

}  // namespace platform::win32
