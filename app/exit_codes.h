// The process's exit codes, the installer's and the uninstaller's: each value written once, and
// one table of what each code means for each run, which docs/behaviour.md's "Exit codes" tables
// agree with (tests/host/exit_codes_test.cpp reads them). Portable, so that the host tests check
// the table.
#pragma once

#include "platform/product.h"

namespace app {

enum class ExitCode : int {
    Installed = 0,       // every file, folder and link is in place
    Incomplete = 1,      // installed and registered, but a link is missing
    NotInstalled = 2,    // nothing changed: the payload unusable, the temporary archive failed, not
                         // enough room, or the run failed and was undone
    NotFinished = 3,     // the window was closed before the install had run to its end
    UnknownSwitch = 87,  // ERROR_INVALID_PARAMETER: nothing done
    Cancelled = 1602,    // ERROR_INSTALL_USEREXIT: the user answered Annuler, the run was undone
    AnotherRun = 1618,   // ERROR_INSTALL_ALREADY_RUNNING: another install or removal, nothing done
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
    {Run::Install, ExitCode::NotInstalled,
     "nothing changed: the payload is missing or unusable, the temporary archive could not be written, the disk has "
     "not enough room, or the run failed and was undone"},
    {Run::Install, ExitCode::NotFinished, "the window was closed before the install had run"},
    {Run::Install, ExitCode::UnknownSwitch, "an unknown switch: nothing was done"},
    {Run::Install, ExitCode::Cancelled, "the user answered Annuler about a file in use: the run was undone"},
    {Run::Install, ExitCode::AnotherRun, "another install or removal of " BRUNELAQUE_PRODUCT_NAME " is running: nothing was done"},
    {Run::Removal, ExitCode::Removed,
     "everything the install made is removed (the uninstaller's own file goes at the next restart)"},
    {Run::Removal, ExitCode::NotAllRemoved, "something could not be removed (the final box lists what, with the reason)"},
    {Run::Removal, ExitCode::RemovalDeclined, "the user answered Non: nothing was removed"},
    {Run::Removal, ExitCode::AnotherRun, "another install or removal of " BRUNELAQUE_PRODUCT_NAME " is running: nothing was done"},
    {Run::Removal, ExitCode::UnknownSwitch, "an unknown switch: nothing was done"},
};

}  // namespace app
