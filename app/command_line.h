// The program's switches, the same in both builds. Without any, the installer installs in its
// window and the uninstaller asks whether to remove (app/default_action.h).
//   /S           silent: no window and no box; the outcome is the exit code
//   /uninstall   remove what the install made (the uninstall entry starts the uninstaller in the
//                install folder with it)
//   /LOG=<path>  a log of the run in a new file at <path> (app/run_log.h); a path with spaces is
//                quoted as a whole or from after the '=' (/LOG="C:\Logs\x y.log"): the command
//                line's parsing takes the quotes away
//   /LOG         the same in a new file of its own in %TEMP%
//   /DOWNGRADE   with /S, install over a newer version (app/version_policy.h); without /S the
//                window asks, whatever the switches, and the removal does not look at it
// Switches are matched without regard to case. Anything else (/LOG= with no path among them) is an
// unknown switch: the program then does nothing but say so (in a box unless /S is among the
// arguments, and in the log when one is asked for) and exits with ExitCode::UnknownSwitch
// (app/exit_codes.h, app/main.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct Options {
    bool silent = false;
    bool uninstall = false;
    bool downgrade = false;
    // The argument that asks for a log (the last, when several do). Its path, from LogPathStart on
    // (empty for /LOG alone), is taken by the caller from the argument in its own form: the
    // command line's UTF-16, which spells any path.
    std::optional<std::size_t> logArgument;
    std::vector<std::string> unknown;  // every argument that is no switch of the program's
};

// Where the path starts in "/LOG=<path>".
inline constexpr std::size_t LogPathStart = 5;

Options ParseOptions(const std::vector<std::string>& arguments);

}  // namespace app
