// The program's switches, the same in both builds. Without any, the installer installs in its
// window and the uninstaller asks whether to remove (app/default_action.h).
//   /S          silent: no window and no box; the outcome is the exit code
//   /uninstall  remove what the install made (the uninstall entry starts the uninstaller in the
//               install folder with it)
//   /DOWNGRADE  with /S, install over a newer version (app/version_policy.h); without /S the
//               window asks, whatever the switches, and the removal does not look at it
// Switches are matched without regard to case. Anything else is an unknown switch: the program
// then does nothing but say so (in a box unless /S is among the arguments) and exits with
// ExitCode::UnknownSwitch (app/exit_codes.h, app/main.cpp).
#pragma once

#include <string>
#include <vector>

namespace app {

struct Options {
    bool silent = false;
    bool uninstall = false;
    bool downgrade = false;
    std::vector<std::string> unknown;  // every argument that is no switch of the program's
};

Options ParseOptions(const std::vector<std::string>& arguments);

}  // namespace app
