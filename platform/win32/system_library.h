// Loading a DLL that is not a KnownDLL from the system folder only: the one loader the program
// uses for every such DLL, at its start and later on. A download folder may hold a DLL named
// like a system DLL, and Windows looks for a DLL that is not a KnownDLL in the program's folder
// first.
#pragma once

#include <windows.h>

namespace platform {

// LoadLibraryEx with LOAD_LIBRARY_SEARCH_SYSTEM32 (a bare name the manifest's side-by-side
// assemblies name, as comctl32.dll, is redirected to the assembly first). Windows Vista and 7
// without the update that brought that flag refuse it (ERROR_INVALID_PARAMETER): the DLL is then
// loaded by its full path in the system folder, its own imports looked for beside it. Null when
// it cannot be loaded.
HMODULE LoadSystemLibrary(const char* name);

// A function of a module the process has loaded (kernel32, the KnownDLLs it imports) looked up by
// name at run time, for a function that some supported Windows versions lack: a static import of
// it would keep the program from starting there. Null where the module does not export it (Wine
// also leaves out of the lookup the names it exports as unimplemented stubs, which would end the
// process when called).
template <typename Function>
Function* LoadedFunction(const char* module, const char* name) {
    const HMODULE loaded = GetModuleHandleA(module);
    if (loaded == nullptr) return nullptr;
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(loaded, name)));
}

}  // namespace platform
