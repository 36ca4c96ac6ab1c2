// The narrow system interface of the extraction engine: files, folders, time stamps and
// attributes. Two implementations: platform/win32 (kernel32) and platform/posix (host build).
//
// Paths are Windows paths in the ANSI code page with '\' separators. Every operation answers
// with a Windows error code, 0 for success, so the engine sees the same codes in both builds
// (ERROR_PATH_NOT_FOUND decides whether the folder walk runs, for instance).
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// Windows error codes the engine and its tests look at.
inline constexpr std::uint32_t ErrorFileNotFound = 2;
inline constexpr std::uint32_t ErrorPathNotFound = 3;
inline constexpr std::uint32_t ErrorAccessDenied = 5;
inline constexpr std::uint32_t ErrorFileExists = 80;
inline constexpr std::uint32_t ErrorInvalidHandle = 6;
// Another program has the file open in a way that forbids what was asked (a move over it, for one).
inline constexpr std::uint32_t ErrorSharingViolation = 32;
inline constexpr std::uint32_t ErrorDiskFull = 112;
inline constexpr std::uint32_t ErrorFileTooLarge = 223;
inline constexpr std::uint32_t ErrorAlreadyExists = 183;

inline constexpr std::uint32_t InvalidFileAttributes = 0xFFFFFFFF;
inline constexpr std::uint32_t FileAttributeReadOnly = 0x01;
inline constexpr std::uint32_t FileAttributeDirectory = 0x10;
// A symbolic link or junction: reported as itself, not as what it leads to.
inline constexpr std::uint32_t FileAttributeReparsePoint = 0x400;

// An open file: a plain value, so that it can live in the engine's module-level state. Close()
// is explicit there; FileOwner (below) closes on scope exit where a file is local.
struct File {
    std::intptr_t native = -1;
    bool IsOpen() const { return native != -1; }
};

// Only a regular file opens (ErrorAccessDenied for a folder, FIFO, device or pipe), at once.
std::uint32_t OpenForReading(const char* path, File& file);
// Creates the file, opened for writing; an existing file of that name is replaced (Windows:
// truncated; POSIX: unlinked and made anew, see posix/files.cpp). A read-only file is not.
std::uint32_t CreateForWriting(const char* path, File& file);
// Creates a file that does not exist yet, opened for writing (on Windows also for deletion, so
// that it can be renamed through the handle); ErrorFileExists when the name is taken (by
// anything: a file, a folder, a link).
std::uint32_t CreateNew(const char* path, File& file);
// Reads up to `count` bytes; `transferred` is what arrived (0 at the end of the file).
std::uint32_t ReadFile(File file, void* buffer, std::uint32_t count, std::uint32_t& transferred);
std::uint32_t WriteFile(File file, const void* buffer, std::uint32_t count, std::uint32_t& transferred);
// Absolute position from the start of the file.
std::uint32_t SeekFile(File file, std::uint32_t position);
std::uint32_t FileSize(File file, std::uint64_t& size);
// Closes and marks the record closed; closing a closed file does nothing. Errors are ignored,
// as every caller ignores them.
void CloseFile(File& file);
std::uint32_t RemoveFile(const char* path);
// Moves a file to another name in the same volume, replacing a file of that name (not a
// read-only one, nor a folder, nor the very file that `spare` has open, a hard link of it
// included: ErrorAccessDenied for those). A free name costs one call; only a taken one is looked
// at. ErrorSharingViolation when another program holds the file of that name open without delete
// sharing.
std::uint32_t MoveFileOver(const char* from, const char* to, File spare = {});

// The process's current folder, as the Windows folder walk uses it.
std::uint32_t ChangeFolder(const char* path);
// One level; a relative path is taken against the current folder.
std::uint32_t MakeFolder(const char* path);
// The folder walk's rule for the first token of a path split at '\': true when the token names
// a root, whose folder is then written into `root`. On Windows only a drive prefix does ("C:"
// gives "C:\"); on POSIX the empty token in front of a leading '\' does (the root "\").
bool FirstTokenRoot(const char* token, char (&root)[4]);
// True when the system takes a path component of this name for a device rather than a file
// (Windows: see platform/device_names.h; POSIX has no such names).
bool IsDeviceName(std::string_view component);
// InvalidFileAttributes when the path does not exist.
std::uint32_t FileAttributes(const char* path);
// Sets the attributes of an open file (one opened for writing); 0 clears every settable one.
std::uint32_t SetAttributes(File file, std::uint32_t attributes);

// A calendar time in the local time zone, as the MS-DOS time stamps of ZIP entries are.
struct LocalTime {
    std::uint16_t year, month, day, hour, minute, second;
};
// Sets the last-write time of an open file; creation and access times stay.
std::uint32_t SetLastWriteTime(File file, const LocalTime& time);

// Owns a File for one scope.
class FileOwner {
public:
    FileOwner() = default;
    FileOwner(const FileOwner&) = delete;
    FileOwner& operator=(const FileOwner&) = delete;
    ~FileOwner() { CloseFile(file_); }
    File& get() { return file_; }

private:
    File file_;
};

}  // namespace platform
