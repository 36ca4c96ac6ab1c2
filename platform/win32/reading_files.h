// The files the Windows layer has open for reading, and the one handle it keeps open past its
// close. The engine opens its archive by name again for every entry it extracts, while the
// unpacking driver keeps the same archive open for the whole run. A handle closed while another
// of the same file stays open is kept (parked), and the next open of the same name takes it back
// when the name still shows that file unchanged: one GetFileAttributesExA of the name, whose
// size, times and attributes must be those the handle's file had when it was opened. While the
// driver's handle is open, its share mode (read only) lets no one write, rename or delete the
// file. A file is never kept open once none of its handles is open any more.
//
// Threading: one thread at a time, as the engine itself is used.
#pragma once

#include <windows.h>

#include <string_view>

namespace platform::win32 {

// Notes a handle just opened for reading `path` (as the caller typed it).
void NoteOpenedForReading(HANDLE handle, std::string_view path);

// The parked handle of `path` when the name still shows its file unchanged; it is then open
// again for the caller. INVALID_HANDLE_VALUE otherwise. Its file position is wherever its last
// user left it: the caller moves it to the start before a read (TakeBackToStart), unless it seeks
// first, as the engine always does.
HANDLE TakeParked(std::string_view path);

// True once for a handle just taken back, when its first read or seek comes: the position is
// to be set to the file's start before a read.
bool TakeBackToStart(HANDLE handle);

// Closes `handle`, or parks it when it was opened for reading and another open handle reads the
// same file; a parked handle whose file no open handle reads any more is closed.
void CloseReadingHandle(HANDLE handle);

}  // namespace platform::win32
