// Program start: make the process safe to run from a download folder, then the application
// object, the main window and the message loop.
#include <windows.h>

#include <iterator>

#include "app/Unit1.h"
#include "platform/win32/ui/application.h"

namespace {

// Load system DLLs only from the system folder, never from the folder the installer was
// started from (a download folder may hold a planted DLL of a system name).
void RestrictDllSearch() {
    SetDllDirectoryA("");
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    const auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
    if (setDefault == nullptr) return;  // Windows Vista and 7 without the update that added it
    // Windows Vista (with the update that adds SetDefaultDllDirectories): once the search path
    // is restricted, CoCreateInstance of the shell link object fails, because shell32 loads
    // some of its helpers by bare name. Loading them first, by full path, avoids it. Wine does
    // not show this, so no test here can.
    char system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH - 20) return;
    for (const char* helper : {"linkinfo.dll", "ntshrui.dll", "srvcli.dll", "cscapi.dll", "propsys.dll"}) {
        char path[MAX_PATH] = {};
        wsprintfA(path, "%s\\%s", system, helper);
        LoadLibraryA(path);  // a helper this Windows does not have is simply not there to load
    }
    setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
    RestrictDllSearch();

    ui::Application application;
    app::TForm1 form;
    form.Create();
    application.Run(form);
    return 0;
}
