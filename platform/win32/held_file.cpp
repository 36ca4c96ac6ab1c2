/*
 * Matches read opens against one record of a file's path text and identity. ReadingShareMode picks
 * the sharing by path before the open, and IsTheHeldFileWhereExpected then compares the opened
 * handle's file with the record. A mismatch stays noted until the record is reset.
 */
#include "platform/win32/held_file.h"

#include <string>

namespace platform::win32 {
namespace {

struct HeldFile {
    std::string path;  // empty: no file is held
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool replaced = false;
};

HeldFile held;

}  // namespace

bool HoldWrittenFile(HANDLE holder, std::string_view path) {
    // Reset before the query, so that a failure leaves the path empty, which turns the later
    // checks off.
    held = HeldFile{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(holder, &info)) return false;
    held.path.assign(path);
    held.volume = info.dwVolumeSerialNumber;
    held.indexHigh = info.nFileIndexHigh;
    held.indexLow = info.nFileIndexLow;
    return true;
}

void ReleaseWrittenFile() { held = HeldFile{}; }

DWORD ReadingShareMode(std::string_view path) {
    // Without the empty test, an empty path would match an empty record and get the wider sharing.
    const bool isHeld = !held.path.empty() && path == held.path;
    return isHeld ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ;
}

bool IsTheHeldFileWhereExpected(HANDLE opened, std::string_view path) {
    if (held.path.empty() || path != held.path) return true;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool same = GetFileInformationByHandle(opened, &info) && info.dwVolumeSerialNumber == held.volume &&
                      info.nFileIndexHigh == held.indexHigh && info.nFileIndexLow == held.indexLow;
    // A later open that matches does not clear this.
    if (!same) held.replaced = true;
    return same;
}

bool HeldFileNameWasReplaced() { return held.replaced; }

}  // namespace platform::win32
