#include "app/own_executable.h"

#include <windows.h>

#include <memory>
#include <vector>

#include "platform/win32/owned_handle.h"

namespace app {
namespace {

using platform::win32::OwnedHandle;

OwnedHandle& Guard() {
    static OwnedHandle guard;
    return guard;
}

constexpr DWORD LongPathLength = 32768;

}  // namespace

void GuardOwnExecutable() {
    std::vector<wchar_t> path(LongPathLength);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), LongPathLength);
    if (length == 0 || length >= LongPathLength) return;
    // Read sharing only: while this handle is open, no one can write, rename or delete the file.
    const HANDLE file =
        CreateFileW(path.data(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) Guard().reset(file);
}

std::string OwnExecutablePath() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return {};
    return std::string(path, length);
}

}  // namespace app
