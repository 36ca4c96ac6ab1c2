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
    // From OpenZipDirectory: a file of 4 GiB or more, which the records' 32-bit offsets cannot
    // reach the end of (the reader takes no ZIP64 records): its end record's offsets would be
    // read wrapped and lead to the wrong bytes.
    DirTooLarge = -3,
    // From OpenZipDirectory: the archive could not be opened, or read (ZipDirCursor::ReadError
    // says why); nothing is known of its content.
    DirOpenFailed = -4,
    DirReadFailed = -5,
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
    std::uint32_t ReadError = 0;  // the system's error code behind DirOpenFailed and DirReadFailed

    ZipDirCursor() = default;
    ZipDirCursor(const ZipDirCursor&) = delete;
    ZipDirCursor& operator=(const ZipDirCursor&) = delete;
    ~ZipDirCursor();
};

enum class ArchiveProbe {
    Zip,
    NotZip,
    OpenFailed,  // the file could not be opened: `error` says why
    ReadFailed,  // the file could not be read: likewise
};
// Zip when the path names a ZIP archive: a local header at offset 0, or an MS-DOS image followed
// by one (with at most one byte of slack). A path without any '.' (or longer than MaxPathLength)
// is never one; the path of an existing folder becomes the current folder and is not one either.
ArchiveProbe ProbeZipArchive(const char* path, std::uint32_t& error);
bool IsZipArchive(const char* path);

// Opens the archive, loads the directory and parses the first entry.
DirResult OpenZipDirectory(const char* path, ZipDirCursor& cursor);
DirResult NextZipEntry(ZipDirCursor& cursor);
void CloseZipDirectory(ZipDirCursor& cursor);

// The verdict on an archive before its entries are walked.
enum class ArchiveState {
    Usable,              // its directory is open (or it has no entry at all)
    CannotOpen,          // the system could not open it (readError): nothing is known of its content
    CannotRead,          // the system could not read it (readError): likewise
    NotZip,              // ProbeZipArchive's NotZip
    NoEndRecord,         // OpenZipDirectory's DirUnusable
    NoRoomForDirectory,  // OpenZipDirectory's DirNoRoomForEntries
    TooLarge,            // OpenZipDirectory's DirTooLarge
};

// What a walk of the archive saw.
struct ArchiveSeen {
    ArchiveState state = ArchiveState::Usable;
    std::uint32_t readError = 0;   // the system's error code for CannotOpen and CannotRead
    unsigned declaredEntries = 0;  // the end record's count
    unsigned listedEntries = 0;    // the entries the walk delivered: fewer when the directory ended early
    bool Usable() const { return state == ArchiveState::Usable; }
    // The archive could not be opened or read: a failure of the system, not of the archive.
    bool ReadFailed() const { return state == ArchiveState::CannotOpen || state == ArchiveState::CannotRead; }
};

// ProbeZipArchive, then OpenZipDirectory into `cursor`: its first entry parsed when the state is
// Usable and the cursor open; declaredEntries set, listedEntries left 0 for the caller's walk.
ArchiveSeen OpenArchive(const char* path, ZipDirCursor& cursor);

}  // namespace zip
