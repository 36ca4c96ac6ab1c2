// The directory reader: tells a ZIP archive (or an executable followed by one) from other
// files, finds the end-of-central-directory record by a backward search and walks the central
// directory one entry at a time through a cursor the caller owns.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/files.h"
#include "zip/packdefs.h"

namespace zip {

// Directories whose span is this long or longer are streamed through a buffer of this size
// (refill mode) instead of being loaded whole.
inline constexpr std::uint16_t RefillBufferLength = 64000;

// Results of OpenZipDirectory and NextZipEntry.
enum class DirResult : int {
    DirEntryParsed = 0,
    DirNoMoreEntries = 1,
    DirUnusable = -1,
    DirNoRoomForEntries = -2,  // from OpenZipDirectory; NextZipEntry: closed cursor
};
using enum DirResult;

// The caller's directory cursor; value-initialise it (ZipDirCursor cursor{}) before use. While
// open it holds the loaded directory bytes in Buffer. In refill mode (BufferLength == 64000) the
// archive stays open and its file record lives in the Buffer block behind the spare byte, next
// to the count of buffer bytes that really came from the file. Closing happens by itself when a
// walk ends, by CloseZipDirectory, or when the cursor goes out of scope.
struct ZipDirCursor {
    std::unique_ptr<std::uint8_t[]> Buffer;
    std::uint16_t BufferLength = 0;
    std::uint16_t Position = 0;  // index of the next central header to parse
    std::uint32_t DateTime = 0;  // MS-DOS time (low half) and date (high half)
    std::uint32_t Size = 0;
    std::uint32_t PackedSize = 0;
    std::uint32_t HeaderOffset = 0;
    std::uint32_t Crc = 0;
    char Name[MaxNameLength + 1] = {};  // as zip/entry_name.h delivers it
    std::uint16_t Method = 0;
    std::uint16_t Attributes = 0;  // the low attribute byte for entries made on MS-DOS/FAT, else 0
    std::uint16_t Flags = 0;
    // The number of entries the end record gives for the directory. The walk does not stop at
    // it; a caller compares it with the entries it got to tell a walk that ended early.
    std::uint16_t DeclaredEntries = 0;

    ZipDirCursor() = default;
    ZipDirCursor(const ZipDirCursor&) = delete;
    ZipDirCursor& operator=(const ZipDirCursor&) = delete;
    ~ZipDirCursor();
};

// True when the path names a ZIP archive: a local header at offset 0, or an MS-DOS image
// followed by one (with at most one byte of slack). A path without any '.' is never one; the
// path of an existing folder becomes the current folder and is not one either.
bool IsZipArchive(const char* path);

// Opens the archive, loads the directory and parses the first entry. The size query's failure
// is raised as platform::IoError.
DirResult OpenZipDirectory(const char* path, ZipDirCursor& cursor);
DirResult NextZipEntry(ZipDirCursor& cursor);
void CloseZipDirectory(ZipDirCursor& cursor);

}  // namespace zip
