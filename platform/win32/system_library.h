// Loading a DLL that is not a KnownDLL, at run time, from the system folder only.
#pragma once

#include <windows.h>

namespace platform {

// LoadLibraryEx with LOAD_LIBRARY_SEARCH_SYSTEM32 (a bare name the manifest's side-by-side
// assemblies name, as comctl32.dll, is redirected to the assembly first). Windows Vista and 7
// without the update that brought that flag refuse it (ERROR_INVALID_PARAMETER): the DLL is then
// loaded by its full path in the system folder. Null when it cannot be loaded.
inline HMODULE LoadSystemLibrary(const char* name) {
    if (const HMODULE module = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return module;
    if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
    char path[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length + 1 + lstrlenA(name) >= MAX_PATH) return nullptr;
    lstrcatA(path, "\\");
    lstrcatA(path, name);
    return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace platform
