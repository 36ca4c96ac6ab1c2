#include "platform/win32/reading_files.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace platform::win32 {
namespace {

// A fill serves the small reads of a few entries (a local header and a few 2048-byte blocks
// each). It is kept small because the bytes a fill takes ahead may go to a large read after all
// (the stored copy's 32 KiB chunks behind the next header), and those are copied twice.
constexpr std::uint32_t ReadAheadSize = 16 * 1024;
// A read at least this large goes straight into the caller's buffer once the buffered bytes are
// used: copying it through the buffer would only add a copy.
constexpr std::uint32_t DirectReadMinimum = 8 * 1024;

struct ReadingFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string path;
    BY_HANDLE_FILE_INFORMATION info{};  // of the file when it was opened; zero when unknown
    bool known = false;
    bool parked = false;
    std::uint64_t position = 0;  // where the next read starts
    std::uint64_t bufferStart = 0;
    std::uint32_t bufferLength = 0;  // 0: the buffer holds nothing
    std::unique_ptr<std::uint8_t[]> buffer;
};

// Few files are open for reading at once (the engine's archive, the driver's, the directory
// reader's), so the list is searched in turn.
std::vector<ReadingFile> files;

bool SameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

bool SameFile(const ReadingFile& a, const ReadingFile& b) {
    return a.known && b.known && a.info.dwVolumeSerialNumber == b.info.dwVolumeSerialNumber &&
           a.info.nFileIndexHigh == b.info.nFileIndexHigh && a.info.nFileIndexLow == b.info.nFileIndexLow;
}

// What the name shows now against what the handle's file was when it was opened.
bool Unchanged(const BY_HANDLE_FILE_INFORMATION& opened, const WIN32_FILE_ATTRIBUTE_DATA& now) {
    return opened.dwFileAttributes == now.dwFileAttributes && opened.nFileSizeHigh == now.nFileSizeHigh &&
           opened.nFileSizeLow == now.nFileSizeLow && SameTime(opened.ftCreationTime, now.ftCreationTime) &&
           SameTime(opened.ftLastWriteTime, now.ftLastWriteTime);
}

bool ReadByAnOpenHandle(const ReadingFile& file) {
    for (const ReadingFile& other : files) {
        if (!other.parked && SameFile(other, file)) return true;
    }
    return false;
}

// A name that the current folder plays no part in: "C:\..." or "\\server\...". ("C:name" follows
// the drive's current folder, which the folder walk changes.)
bool IsAbsolute(std::string_view path) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 3 && path[1] == ':' && separator(path[2])) return true;
    return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

// The parked handle's file is still open under the same absolute name: that handle shares
// neither writing nor deletion (OpenForReading), so no one can have written, renamed or deleted
// the file since, and the name still leads to it (Windows refuses to rename a folder while a file
// below it is open). The name need not be looked up again.
bool HeldUnderItsName(const ReadingFile& parked) {
    if (!IsAbsolute(parked.path)) return false;
    for (const ReadingFile& other : files) {
        if (!other.parked && other.path == parked.path && SameFile(other, parked)) return true;
    }
    return false;
}

ReadingFile* Find(HANDLE handle) {
    for (ReadingFile& file : files) {
        if (file.handle == handle) return &file;
    }
    return nullptr;
}

bool Holds(const ReadingFile& file, std::uint64_t position) {
    return position >= file.bufferStart && position - file.bufferStart < file.bufferLength;
}

// One read at an absolute position: the handle's file pointer moved there, then ReadFile. (A
// ReadFile given the offset in an OVERLAPPED would do as well on Windows; under Wine it costs a
// server request more, for the completion it may have to post.) 0, or the error of the seek or
// the read; `got` is 0 at the end of the file.
DWORD ReadAt(HANDLE handle, void* into, std::uint32_t count, std::uint64_t position, std::uint32_t& got) {
    got = 0;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(position);
    if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN)) return GetLastError();
    DWORD n = 0;
    const BOOL ok = ::ReadFile(handle, into, count, &n, nullptr);
    got = n;
    return ok ? 0 : GetLastError();
}

// Closes the parked handles for which `shouldClose` is true.
template <typename Predicate>
void CloseParkedWhere(Predicate shouldClose) {
    for (std::size_t i = 0; i < files.size();) {
        if (files[i].parked && shouldClose(files[i])) {
            CloseHandle(files[i].handle);
            files[i] = std::move(files.back());
            files.pop_back();
        } else {
            ++i;
        }
    }
}

}  // namespace

void NoteOpenedForReading(HANDLE handle, std::string_view path) {
    ReadingFile file;
    file.handle = handle;
    file.path.assign(path);
    file.known = GetFileInformationByHandle(handle, &file.info);
    // A handle value closed behind the layer's back and handed out again: its record, buffer
    // included, is replaced.
    for (ReadingFile& other : files) {
        if (other.handle == handle) {
            other = std::move(file);
            return;
        }
    }
    files.push_back(std::move(file));
}

HANDLE TakeParked(std::string_view path) {
    for (ReadingFile& file : files) {
        if (!file.parked || file.path != path) continue;
        if (!HeldUnderItsName(file)) {
            WIN32_FILE_ATTRIBUTE_DATA now{};
            if (!GetFileAttributesExA(file.path.c_str(), GetFileExInfoStandard, &now) || !Unchanged(file.info, now))
                return INVALID_HANDLE_VALUE;
        }
        file.parked = false;
        file.position = 0;
        return file.handle;
    }
    return INVALID_HANDLE_VALUE;
}

bool ReadAhead(HANDLE handle, void* buffer, std::uint32_t count, std::uint32_t& transferred, DWORD& error) {
    transferred = 0;
    error = 0;
    ReadingFile* file = Find(handle);
    if (file == nullptr) return false;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (transferred < count) {
        if (Holds(*file, file->position)) {
            const auto offset = static_cast<std::uint32_t>(file->position - file->bufferStart);
            const std::uint32_t n = std::min(count - transferred, file->bufferLength - offset);
            std::memcpy(out + transferred, file->buffer.get() + offset, n);
            file->position += n;
            transferred += n;
            continue;
        }
        std::uint32_t got = 0;
        const std::uint32_t rest = count - transferred;
        if (rest >= DirectReadMinimum) {
            if ((error = ReadAt(handle, out + transferred, rest, file->position, got)) != 0 || got == 0) break;
            file->position += got;
            transferred += got;
            continue;
        }
        if (file->buffer == nullptr) file->buffer = std::make_unique_for_overwrite<std::uint8_t[]>(ReadAheadSize);
        file->bufferLength = 0;
        if ((error = ReadAt(handle, file->buffer.get(), ReadAheadSize, file->position, got)) != 0 || got == 0) break;
        file->bufferStart = file->position;
        file->bufferLength = got;
    }
    return true;
}

bool SeekAhead(HANDLE handle, std::uint32_t position) {
    ReadingFile* file = Find(handle);
    if (file == nullptr) return false;
    file->position = position;
    if (!Holds(*file, position)) file->bufferLength = 0;
    return true;
}

void CloseReadingHandle(HANDLE handle) {
    std::size_t index = 0;
    while (index < files.size() && files[index].handle != handle) ++index;
    if (index == files.size()) {
        CloseHandle(handle);
        return;
    }
    ReadingFile closed = std::move(files[index]);
    files[index] = std::move(files.back());
    files.pop_back();
    if (ReadByAnOpenHandle(closed)) {
        // One parked handle per name: an older one (of a file since changed) goes.
        CloseParkedWhere([&closed](const ReadingFile& file) { return file.path == closed.path; });
        closed.parked = true;
        files.push_back(std::move(closed));
        return;
    }
    CloseHandle(handle);
    CloseParkedWhere([](const ReadingFile& file) { return !ReadByAnOpenHandle(file); });
}

}  // namespace platform::win32
