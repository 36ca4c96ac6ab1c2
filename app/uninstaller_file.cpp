#include "app/uninstaller_file.h"

#include <windows.h>

#include <memory>
#include <optional>

#include "app/install_files.h"
#include "app/payload_resource.h"
#include "platform/win32/owned_handle.h"

namespace app {
namespace {

using platform::win32::OwnedHandle;

}  // namespace

std::uint64_t UninstallerSize() {
    const std::optional<ResourceBytes> uninstaller = FindUninstaller();
    return uninstaller ? uninstaller->size : 0;
}

bool WriteUninstaller(const std::string& path) {
    const std::optional<ResourceBytes> uninstaller = FindUninstaller();
    if (!uninstaller) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // A name that was free when it was chosen can still be refused for a moment: a file deleted there
    // while another program had it open keeps its name until that program lets go.
    OwnedHandle target;
    if (const std::uint32_t error = RetriedWhileHeld(
            [&] {
                target.reset(
                    CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
                return target.get() == INVALID_HANDLE_VALUE ? GetLastError() : 0;
            },
            [&path] { return Look(path) == Found::Folder || Look(path) == Found::Link; });
        error != 0) {
        SetLastError(error);
        return false;
    }
    // One write: the image is a few hundred kilobytes at most, far below what one call takes.
    DWORD written = 0;
    DWORD error = 0;
    if (!WriteFile(target.get(), uninstaller->bytes, uninstaller->size, &written, nullptr)) {
        error = GetLastError();
    } else if (written != uninstaller->size) {
        error = ERROR_DISK_FULL;
    }
    if (!CloseHandle(target.release()) && error == 0) error = GetLastError();
    if (error == 0) return true;
    DeletePlainFile(path);
    SetLastError(error);
    return false;
}

}  // namespace app
