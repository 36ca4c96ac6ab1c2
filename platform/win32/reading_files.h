// The files the Windows layer has open for reading: their read-ahead, and the one handle kept
// open past its close.
//
// The engine reads its archive in small pieces (4-byte signatures, 30-byte local headers,
// 2048-byte blocks) with a seek before each entry; each piece would otherwise be a ReadFile and
// each seek a SetFilePointerEx. A handle opened for reading holds its position here and fills a
// 16 KiB buffer with positioned reads, so that a seek costs no read and a local header, its name
// and the data behind it usually come in one read. A seek outside the buffer empties it; the
// handle's own file pointer is the layer's, set before each read it makes.
//
// The engine opens its archive by name again for every entry it extracts, while the unpacking
// driver keeps the same archive open for the whole run. A handle closed while another of the same
// file stays open is kept (parked), and the next open of the same name takes it back when the
// name still shows that file unchanged: at once when the name is absolute and the open handle
// was opened by that same name; otherwise after one GetFileAttributesExA of the name, whose size,
// times and attributes must be those the handle's file had when it was opened. While the driver's
// handle is open, its share mode (read only) lets no one write, rename or delete the file (for the
// pinned file of pinned_file.h, whose reads share more, its pin's share mode does), so a handle
// taken back keeps its buffer: the next entry's header usually lies in it. A handle
// closed for good takes its buffer with it; a handle value handed out again starts empty. A file
// is never kept open once none of its handles is open any more.
//
// Threading: one thread at a time, as the engine itself is used.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

namespace platform::win32 {

// Notes a handle just opened for reading `path` (as the caller typed it).
void NoteOpenedForReading(HANDLE handle, std::string_view path);

// The parked handle of `path` when the name still shows its file unchanged; it is then open
// again for the caller, at the file's start. INVALID_HANDLE_VALUE otherwise.
HANDLE TakeParked(std::string_view path);

// For a handle opened for reading: reads up to `count` bytes at its position through its buffer,
// sets `error` (0, or what GetLastError said of the read that failed; `transferred` is what
// arrived before it, 0 at the end of the file) and returns true. False for any other handle.
bool ReadAhead(HANDLE handle, void* buffer, std::uint32_t count, std::uint32_t& transferred, DWORD& error);

// For a handle opened for reading: moves it to an absolute position and returns true. False for
// any other handle.
bool SeekAhead(HANDLE handle, std::uint32_t position);

// Closes `handle`, or parks it when it was opened for reading and another open handle reads the
// same file; a parked handle whose file no open handle reads any more is closed.
void CloseReadingHandle(HANDLE handle);

}  // namespace platform::win32
