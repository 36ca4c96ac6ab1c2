// Program start: make the process safe to run from a download folder, then the removal
// (/uninstall) or what the build does without that switch (app/default_action.h): the installer
// installs, in its window or without one (/S).
//
// The start-up safety decisions, in the order they are made, and the file that owns each:
// - no error box of the system's for a missing disk or file: SetErrorMode, here;
// - the process ends on heap corruption: HeapSetInformation, here;
// - system DLLs from the system folder only: the helpers that system DLLs load later (a window's
//   only in a run that may show one) loaded first, then the search restricted (RestrictDllSearch,
//   here; the loader, platform/win32/system_library.h; the imported DLLs' own imports,
//   app/load_config.cpp and cmake/set_load_config.py);
// - the program's own file guarded against rewriting and renaming: app/own_executable.h;
// - the uninstaller written from the running image, not from a file: app/uninstaller_file.h;
// - nothing done at all on an unknown switch: app/command_line.h, here;
// - one install or removal at a time on the machine: app/run_lock.h, here;
// - the temporary archive in a private folder, pinned from its writing to its removal:
//   platform/win32/private_folder.h (used by app/install_sequence.cpp).
#include <windows.h>

#include <shellapi.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/boxes.h"
#include "app/command_line.h"
#include "app/default_action.h"
#include "app/exit_codes.h"
#include "app/own_executable.h"
#include "app/run_account.h"
#include "app/run_log.h"
#include "app/run_lock.h"
#include "app/texts.h"
#include "app/uninstaller.h"
#include "app/version.h"
#include "platform/win32/run_time_imports.h"
#include "platform/win32/system_library.h"
#include "platform/win32/ui/wide_text.h"

namespace {

// DLLs that system DLLs load by bare name, at a time the program does not choose: loaded first
// from the system folder (platform::LoadSystemLibrary), so that a later load by name finds the
// module already loaded instead of searching for it (the program's folder first, where the search is not restricted,
// or where Wine's loader does not apply the restriction to a system DLL's own loads).
// KnownDLLs (clbcatq, ole32 and the like) need no entry: the system maps them from its own copy.
//
// Those that only a window or a message box brings in:
// - uxtheme, dwmapi: user32 and the common controls, when the first window is made;
// - winmm: the sound of a message box;
// - oleacc: the common controls' accessibility.
constexpr const char* WindowHelpers[] = {"uxtheme.dll", "dwmapi.dll", "winmm.dll", "oleacc.dll"};
// Those that every run may bring in:
// - cryptbase, cryptsp: advapi32's random generator (the private folder's name);
// - ntmarta: advapi32's security descriptor calls (the private folder's access list);
// - version, userenv, profapi, apphelp: shell32 and the process start behind LANCER;
// - propsys, linkinfo, ntshrui, srvcli, cscapi: the shell link object (on Windows Vista,
//   CoCreateInstance of it fails once the search is restricted, unless they are loaded first).
constexpr const char* RunHelpers[] = {
    "cryptbase.dll", "cryptsp.dll", "ntmarta.dll",  "version.dll", "userenv.dll", "profapi.dll",
    "apphelp.dll",   "propsys.dll", "linkinfo.dll", "ntshrui.dll", "srvcli.dll",  "cscapi.dll",
};

// Loads system DLLs only from the system folder, never from the folder the installer was
// started from (a download folder may hold a planted DLL of a system name).
//
// A silent run makes no window of its own and shows no box. What may still bring a window's
// helper in (user32 loads uxtheme when COM registers its apartment's window class) loads it by
// name, which the restriction below keeps to the system folder where SetDefaultDllDirectories
// exists: there a silent run leaves them out (under Wine, starting them takes milliseconds of a
// run of about a hundred). Where it does not (Windows Vista and 7 without the update), every run
// loads them first, as a run with the window does.
void RestrictDllSearch(bool silent) {
    SetDllDirectoryA("");
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    const auto setDefault = platform::win32::RunTimeFunction<SetDefaultDllDirectoriesFunction>(
        platform::win32::RunTimeImport::SetDefaultDllDirectories);
    // One this Windows does not have is simply not there to load.
    if (!silent || setDefault == nullptr) {
        for (const char* helper : WindowHelpers) platform::LoadSystemLibrary(helper);
    }
    for (const char* helper : RunHelpers) platform::LoadSystemLibrary(helper);
    // Windows Vista and 7 without the update that added it keep the search that SetDllDirectory
    // left (the current folder is out of it).
    if (setDefault != nullptr) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The arguments after the program's name, each in the ANSI code page (the switches are ASCII) and
// as the command line spells it (UTF-16: a log's path may hold any character).
struct Arguments {
    std::vector<std::string> ansi;
    std::vector<std::wstring> wide;
};

Arguments ReadArguments() {
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> argv(CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    Arguments arguments;
    for (int i = 1; argv && i < count; ++i) {
        arguments.wide.emplace_back(argv.get()[i]);
        const int size = WideCharToMultiByte(CP_ACP, 0, argv.get()[i], -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0) {
            arguments.ansi.emplace_back("?");
            continue;
        }
        std::string argument(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_ACP, 0, argv.get()[i], -1, argument.data(), size, nullptr, nullptr);
        argument.resize(static_cast<std::size_t>(size - 1));
        arguments.ansi.push_back(std::move(argument));
    }
    return arguments;
}

// What went wrong with the log asked for, in French; empty when nothing did.
std::wstring LogProblem(const app::RunLog& log) {
    std::wstring text;
    if (log.RefusedError() != 0) {
        text = ui::FromTexts(app::texts::LogRefusedBefore) + log.RefusedPath() + L" (" +
               app::LogReason(log.RefusedError()) + L", code " + std::to_wstring(log.RefusedError()) + L").\n" +
               (log.Path().empty() ? ui::FromTexts(app::texts::NoLogWritten)
                                   : ui::FromTexts(app::texts::LogWrittenInstead) + log.Path());
    } else if (log.WriteError() != 0) {
        text = ui::FromTexts(app::texts::LogCutShort) + log.Path() + L" (" + app::LogReason(log.WriteError()) +
               L", code " + std::to_wstring(log.WriteError()) + L").";
    }
    return text;
}

// The run's end: the log's last line, then, when the log asked for could not be made or written
// whole, a word of it: the exit code stays the outcome's (a deployment tool acts on what the run
// did to the machine, and a run the log failed for did all of it), and the problem goes where
// someone reads it: the box of a run with a window, and the standard error, UTF-8, that a
// script or deployment tool which gave the program one collects.
int Finish(app::RunLog& log, app::Run run, app::ExitCode code, bool silent) {
    log.AddExit(run, code);
    if (const std::wstring problem = LogProblem(log); !problem.empty()) {
        const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
        if (standardError != nullptr && standardError != INVALID_HANDLE_VALUE) {
            const std::wstring line = problem + L"\r\n";
            const int size =
                WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
            std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
            WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), size, nullptr,
                                nullptr);
            DWORD written = 0;
            (void)WriteFile(standardError, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
        }
        if (!silent) app::ShowStop(problem);
    }
    return static_cast<int>(code);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
    // The switches are read before anything is loaded (shell32, which reads them, is imported):
    // the DLLs loaded ahead depend on whether this run shows a window.
    const Arguments arguments = ReadArguments();
    const app::Options options = app::ParseOptions(arguments.ansi);
    RestrictDllSearch(options.silent);
    app::GuardOwnExecutable();

    const app::Run run = options.uninstall ? app::Run::Removal : app::DefaultRun();
    // The log first, so that a run that stops at once (an unknown switch, another run) has one.
    app::RunLog log;
    if (options.logArgument) {
        const std::wstring& argument = arguments.wide[*options.logArgument];
        log.Open(argument.size() > app::LogPathStart ? argument.substr(app::LogPathStart) : std::wstring());
    }
    log.Add(ui::FromTexts(BRUNELAQUE_PRODUCT_NAME " ") + ui::FromTexts(app::version::ProductVersion) +
            (run == app::Run::Install ? L", install" : L", removal") + L", command line: " + GetCommandLineW());
    // The account's look-ups (a millisecond under Wine) only for a log that is written.
    if (log.Asked()) log.Add(app::AccountLine());
    log.AddRefusal();

    if (!options.unknown.empty()) {
        for (const std::string& unknown : options.unknown) log.Add(L"unknown switch: " + ui::FromSystem(unknown));
        if (!options.silent) {
            // The switch as typed, in the system's code page (Arguments), between the program's texts.
            app::ShowStop(ui::FromTexts(app::texts::UnknownSwitch) + ui::FromSystem(options.unknown.front()) +
                          ui::FromTexts("\n\n") + ui::FromTexts(app::texts::KnownSwitches));
        }
        // The program does nothing else, so a mistyped switch in a script neither installs with
        // a window that waits for a click nor removes anything.
        return Finish(log, run, app::ExitCode::UnknownSwitch, options.silent);
    }
    // One install or removal at a time, before anything is written; nothing is done beside another.
    const app::RunLock lock;
    if (!lock.Held()) {
        log.Add(L"another install or removal holds the run lock");
        if (!options.silent) app::ShowStop(ui::FromTexts(app::texts::AnotherRun));
        return Finish(log, run, app::ExitCode::AnotherRun, options.silent);
    }
    if (options.uninstall) return Finish(log, run, app::RunUninstaller(options.silent, log), options.silent);
    return Finish(log, run, app::RunDefaultAction(options, log), options.silent);
}
