// The process's exit codes, the installer's and the uninstaller's: each value written once, and
// one table of what each code means for each run, which docs/behaviour.md's "Exit codes" tables
// agree with (tests/host/exit_codes_test.cpp reads them). Portable, so that the host tests check
// the table.
#pragma once

#include "platform/product.h"

namespace app {

// Each failure has a code of its own, taken from the Windows and Windows Installer codes that
// deployment tools and administrators already know (`net helpmsg N` words each).
enum class ExitCode : int {
    Installed = 0,        // every file, folder and link is in place
    Incomplete = 1,       // installed and registered, but a link is missing
    FileInUse = 32,       // ERROR_SHARING_VIOLATION: a file held open by another program; undone
    UnknownSwitch = 87,   // ERROR_INVALID_PARAMETER: nothing done
    DiskFull = 112,       // ERROR_DISK_FULL: not enough room; nothing changed
    Cancelled = 1602,     // ERROR_INSTALL_USEREXIT: the user answered Annuler, the run was undone
    Failed = 1603,        // ERROR_INSTALL_FAILURE: the install failed; nothing changed, or the run was undone
    AnotherRun = 1618,    // ERROR_INSTALL_ALREADY_RUNNING: another install or removal, nothing done
    NewerInstalled = 1638,  // ERROR_PRODUCT_VERSION: a newer version is installed, nothing done
    // The window closed before the install ran: the user gave the install up, as with Annuler.
    WindowClosed = Cancelled,
    // The removal's own meanings, each on the install's code of the same kind.
    Removed = Installed,         // everything the install made is removed
    NotAllRemoved = Incomplete,  // something could not be removed
    RemovalDeclined = Cancelled, // the user answered Non: nothing was removed
};

// Which program's run a code is given by: the install (the installer without /uninstall) or the
// removal (either build with /uninstall).
enum class Run { Install, Removal };

struct ExitCodeMeaning {
    Run run;
    ExitCode code;
    const char* meaning;  // as docs/behaviour.md's table words it
};

inline constexpr ExitCodeMeaning ExitCodeMeanings[] = {
    {Run::Install, ExitCode::Installed, "everything was installed: every file and folder of the payload, both shortcuts"},
    {Run::Install, ExitCode::Incomplete, "installed and registered, but a link is missing (the status line says the install is incomplete)"},
    {Run::Install, ExitCode::FileInUse,
     "a file was in use by another program: the run was undone (in the window, a file in use at its name is asked "
     "about first, and Annuler gives 1602)"},
    {Run::Install, ExitCode::UnknownSwitch, "an unknown switch: nothing was done"},
    {Run::Install, ExitCode::DiskFull,
     "not enough disk space, found before anything was written or when the disk filled: nothing changed"},
    {Run::Install, ExitCode::Cancelled,
     "the user answered Annuler about a file in use (the run was undone), or closed the window before the install ran"},
    {Run::Install, ExitCode::Failed,
     "the install failed: the payload is missing or unusable, the temporary archive could not be written, or a file "
     "or the uninstall entry could not be written and the run was undone; nothing changed"},
    {Run::Install, ExitCode::AnotherRun, "another install or removal of " BRUNELAQUE_PRODUCT_NAME " is running: nothing was done"},
    {Run::Install, ExitCode::NewerInstalled,
     "a newer version is installed and the user answered Non, or `/S` was given without `/DOWNGRADE`: nothing was done"},
    {Run::Removal, ExitCode::Removed,
     "everything the install made is removed (the uninstaller's own file goes at the next restart)"},
    {Run::Removal, ExitCode::NotAllRemoved, "something could not be removed (the final box lists what, with the reason)"},
    {Run::Removal, ExitCode::UnknownSwitch, "an unknown switch: nothing was done"},
    {Run::Removal, ExitCode::RemovalDeclined, "the user answered Non: nothing was removed"},
    {Run::Removal, ExitCode::AnotherRun, "another install or removal of " BRUNELAQUE_PRODUCT_NAME " is running: nothing was done"},
};

}  // namespace app
