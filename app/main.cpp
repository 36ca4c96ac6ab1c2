// Program start: make the process safe to run from a download folder, then the application
// object, the main window and the message loop.
#include <windows.h>

#include <shellapi.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "app/boxes.h"
#include "app/command_line.h"
#include "app/own_executable.h"
#include "app/texts.h"
#include "app/uninstaller.h"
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

// An unknown switch: the program does nothing else, so a mistyped switch in a script neither
// installs with a window that waits for a click nor removes anything.
constexpr int UnknownSwitchExitCode = 87;  // ERROR_INVALID_PARAMETER

// The arguments after the program's name, in the ANSI code page (the switches are ASCII).
std::vector<std::string> Arguments() {
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> argv(CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    std::vector<std::string> arguments;
    for (int i = 1; argv && i < count; ++i) {
        const int size = WideCharToMultiByte(CP_ACP, 0, argv.get()[i], -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0) {
            arguments.emplace_back("?");
            continue;
        }
        std::string argument(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_ACP, 0, argv.get()[i], -1, argument.data(), size, nullptr, nullptr);
        argument.resize(static_cast<std::size_t>(size - 1));
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
    RestrictDllSearch();
    app::HoldOwnExecutable();

    const app::Options options = app::ParseOptions(Arguments());
    if (!options.unknown.empty()) {
        if (!options.silent) {
            app::ShowStop(app::texts::UnknownSwitch + options.unknown.front() + "\n\n" + app::texts::KnownSwitches);
        }
        return UnknownSwitchExitCode;
    }
    if (options.uninstall) {
        return static_cast<int>(app::RunUninstaller(options.silent));
    }

    ui::Application application;
    app::TForm1 form;
    form.Create();
    // Silent: the window is made (its components carry the sequence) but never shown.
    if (options.silent) return form.InstallSilently();
    application.Run(form);
    return 0;
}
