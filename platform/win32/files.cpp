// kernel32 implementation of platform/files.h.
#include "platform/files.h"

#include <windows.h>

#include "platform/device_names.h"
#include "platform/win32/pinned_file.h"
#include "platform/win32/reading_files.h"

namespace platform {
namespace {

HANDLE Handle(File file) { return reinterpret_cast<HANDLE>(file.native); }

std::uint32_t Opened(HANDLE handle, File& file) {
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    file.native = reinterpret_cast<std::intptr_t>(handle);
    return 0;
}

}  // namespace

// A device name (CON, a named pipe) opens like a file but would wait for input: only a disk
// file is taken. A handle of the same file kept open past its close (reading_files.h) serves again
// while the name shows that file unchanged. Reads and seeks of a file opened here go through its
// read-ahead (reading_files.h). The file this process holds open for writing is opened sharing
// writing, and only when the name still leads to it (pinned_file.h).
std::uint32_t OpenForReading(const char* path, File& file) {
    if (const HANDLE parked = win32::TakeParked(path); parked != INVALID_HANDLE_VALUE) return Opened(parked, file);
    const HANDLE handle = CreateFileA(path, GENERIC_READ, win32::ReadingShareMode(path), nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    if (GetFileType(handle) != FILE_TYPE_DISK || !win32::IsThePinnedFileWhereExpected(handle, path)) {
        CloseHandle(handle);
        return ERROR_ACCESS_DENIED;
    }
    win32::NoteOpenedForReading(handle, path);
    return Opened(handle, file);
}

std::uint32_t CreateForWriting(const char* path, File& file) {
    return Opened(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr), file);
}

std::uint32_t CreateNew(const char* path, File& file) {
    // With delete access, so that whoever the handle is handed to can rename the file through it.
    return Opened(CreateFileA(path, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
                  file);
}

std::uint32_t ReadFile(File file, void* buffer, std::uint32_t count, std::uint32_t& transferred) {
    if (DWORD error = 0; win32::ReadAhead(Handle(file), buffer, count, transferred, error)) return error;
    DWORD got = 0;
    const BOOL ok = ::ReadFile(Handle(file), buffer, count, &got, nullptr);
    transferred = got;
    return ok ? 0 : GetLastError();
}

std::uint32_t WriteFile(File file, const void* buffer, std::uint32_t count, std::uint32_t& transferred) {
    DWORD put = 0;
    const BOOL ok = ::WriteFile(Handle(file), buffer, count, &put, nullptr);
    transferred = put;
    return ok ? 0 : GetLastError();
}

std::uint32_t SeekFile(File file, std::uint32_t position) {
    if (win32::SeekAhead(Handle(file), position)) return 0;
    LARGE_INTEGER distance;
    distance.QuadPart = position;
    return SetFilePointerEx(Handle(file), distance, nullptr, FILE_BEGIN) ? 0 : GetLastError();
}

std::uint32_t FileSize(File file, std::uint64_t& size) {
    LARGE_INTEGER whole;
    if (!GetFileSizeEx(Handle(file), &whole)) return GetLastError();
    size = static_cast<std::uint64_t>(whole.QuadPart);
    return 0;
}

void CloseFile(File& file) {
    if (file.IsOpen()) win32::CloseReadingHandle(Handle(file));
    file.native = -1;
}

std::uint32_t RemoveFile(const char* path) { return DeleteFileA(path) ? 0 : GetLastError(); }

namespace {

// What holds a name, opened without access and without following a final reparse point, so
// that it can be looked at while another handle has the file open. False when it cannot be opened.
bool NamedFileInformation(const char* path, BY_HANDLE_FILE_INFORMATION& info) {
    const HANDLE named = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(named, &info);
    CloseHandle(named);
    return known;
}

// The same volume and file number: the same file, under any of its names.
bool IsOpenFile(File file, const BY_HANDLE_FILE_INFORMATION& named) {
    BY_HANDLE_FILE_INFORMATION open{};
    return file.IsOpen() && GetFileInformationByHandle(Handle(file), &open) &&
           open.dwVolumeSerialNumber == named.dwVolumeSerialNumber && open.nFileIndexHigh == named.nFileIndexHigh &&
           open.nFileIndexLow == named.nFileIndexLow;
}

}  // namespace

// A free name is taken by one move that replaces nothing. A taken name is looked at first:
// Windows refuses to replace a read-only file, but Wine 8.0 replaces it all the same, and the
// file `spare` has open (the archive being read) would be replaced under the reader. A file
// another program holds open without delete sharing makes the move fail with
// ERROR_SHARING_VIOLATION on Windows but ERROR_ACCESS_DENIED under Wine; an open for delete
// access tells that case apart, so that both systems report it alike.
std::uint32_t MoveFileOver(const char* from, const char* to, File spare) {
    if (MoveFileExA(from, to, 0)) return 0;
    const DWORD taken = GetLastError();
    if (taken != ERROR_ALREADY_EXISTS && taken != ERROR_FILE_EXISTS) return taken;
    BY_HANDLE_FILE_INFORMATION existing{};
    if (NamedFileInformation(to, existing) &&
        ((existing.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ||
         IsOpenFile(spare, existing))) {
        return ERROR_ACCESS_DENIED;
    }
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return 0;
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED) return error;
    const HANDLE probe = CreateFileA(to, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return error;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION : error;
}

std::uint32_t ChangeFolder(const char* path) { return SetCurrentDirectoryA(path) ? 0 : GetLastError(); }

std::uint32_t MakeFolder(const char* path) { return CreateDirectoryA(path, nullptr) ? 0 : GetLastError(); }

// A drive prefix: the walk changes to the root of that drive, written as "c:\" with its first
// character replaced by the drive letter.
bool FirstTokenRoot(const char* token, char (&root)[4]) {
    if (token[0] == '\0' || token[1] != ':') return false;
    root[0] = token[0];
    root[1] = ':';
    root[2] = '\\';
    root[3] = '\0';
    return true;
}

bool IsDeviceName(std::string_view component) { return IsWindowsDeviceName(component); }

std::uint32_t FileAttributes(const char* path) { return GetFileAttributesA(path); }

// On the open handle, so that the name is not looked up again. Times of 0 are left as they are.
// As SetFileAttributes does, only the settable bits are passed (an archive's attribute byte may
// hold others), and FILE_ATTRIBUTE_NORMAL is added, so that attributes 0 clear the settable ones
// rather than leave them.
std::uint32_t SetAttributes(File file, std::uint32_t attributes) {
    constexpr DWORD SettableAttributes = 0x31A7;  // FILE_ATTRIBUTE_VALID_SET_FLAGS
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (attributes & SettableAttributes) | FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(Handle(file), FileBasicInfo, &basic, sizeof basic) ? 0 : GetLastError();
}

// The stored time is local time: SystemTimeToFileTime only packs the fields, and
// LocalFileTimeToFileTime turns the local value into UTC as the file system keeps it.
std::uint32_t SetLastWriteTime(File file, const LocalTime& time) {
    SYSTEMTIME fields{};
    fields.wYear = time.year;
    fields.wMonth = time.month;
    fields.wDay = time.day;
    fields.wHour = time.hour;
    fields.wMinute = time.minute;
    fields.wSecond = time.second;
    FILETIME local{};
    FILETIME utc{};
    SystemTimeToFileTime(&fields, &local);
    LocalFileTimeToFileTime(&local, &utc);
    return SetFileTime(Handle(file), nullptr, nullptr, &utc) ? 0 : GetLastError();
}

}  // namespace platform
