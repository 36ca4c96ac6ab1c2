#include "platform/win32/reading_files.h"

#include <string>
#include <vector>

namespace platform::win32 {
namespace {

struct ReadingFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string path;
    BY_HANDLE_FILE_INFORMATION info{};  // of the file when it was opened; zero when unknown
    bool known = false;
    bool parked = false;
    bool atStart = false;  // taken back: the next read starts at the file's start unless a seek comes first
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
    ReadingFile file{handle, std::string(path)};
    file.known = GetFileInformationByHandle(handle, &file.info);
    // A handle value closed behind the layer's back and handed out again.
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
        WIN32_FILE_ATTRIBUTE_DATA now{};
        if (!GetFileAttributesExA(file.path.c_str(), GetFileExInfoStandard, &now) || !Unchanged(file.info, now)) {
            return INVALID_HANDLE_VALUE;
        }
        file.parked = false;
        file.atStart = true;
        return file.handle;
    }
    return INVALID_HANDLE_VALUE;
}

bool TakeBackToStart(HANDLE handle) {
    for (ReadingFile& file : files) {
        if (file.handle == handle && file.atStart) {
            file.atStart = false;
            return true;
        }
    }
    return false;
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
