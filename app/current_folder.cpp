#include "app/current_folder.h"

#include <windows.h>

namespace app {
namespace {

std::wstring CurrentFolder() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return {};
    std::wstring folder(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, folder.data());
    if (length == 0 || length >= size) return {};
    folder.resize(length);
    return folder;
}

}  // namespace

CurrentFolderKept::CurrentFolderKept() : folder_(CurrentFolder()) {}

CurrentFolderKept::~CurrentFolderKept() {
    if (!folder_.empty() && SetCurrentDirectoryW(folder_.c_str())) return;
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    // Without a system folder to name there is nowhere better to go: the folder stays as it is.
    if (length > 0 && length < MAX_PATH) SetCurrentDirectoryW(system);
}

}  // namespace app
