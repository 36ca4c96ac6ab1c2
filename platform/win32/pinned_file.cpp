#include "platform/win32/pinned_file.h"

#include <string>

namespace platform::win32 {
namespace {

struct PinnedFile {
    std::string path;  // empty: no file is pinned
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool replaced = false;
};

PinnedFile pinned;

}  // namespace

bool PinWrittenFile(HANDLE pin, std::string_view path) {
    pinned = PinnedFile{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(pin, &info)) return false;
    pinned.path.assign(path);
    pinned.volume = info.dwVolumeSerialNumber;
    pinned.indexHigh = info.nFileIndexHigh;
    pinned.indexLow = info.nFileIndexLow;
    return true;
}

void UnpinWrittenFile() { pinned = PinnedFile{}; }

DWORD ReadingShareMode(std::string_view path) {
    const bool isPinned = !pinned.path.empty() && path == pinned.path;
    return isPinned ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ;
}

bool IsThePinnedFileWhereExpected(HANDLE opened, std::string_view path) {
    if (pinned.path.empty() || path != pinned.path) return true;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool same = GetFileInformationByHandle(opened, &info) && info.dwVolumeSerialNumber == pinned.volume &&
                      info.nFileIndexHigh == pinned.indexHigh && info.nFileIndexLow == pinned.indexLow;
    if (!same) pinned.replaced = true;
    return same;
}

bool PinnedFileNameWasReplaced() { return pinned.replaced; }

}  // namespace platform::win32
