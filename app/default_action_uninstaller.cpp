#include "app/default_action.h"
#include "app/uninstaller.h"

namespace app {

ExitCode RunDefaultAction(const Options& options) {
    // /S without /uninstall: nothing removed, as for a switch the program does not know.
    if (options.silent) return ExitCode::UnknownSwitch;
    // The question comes first: nothing is removed unless the user answers Oui.
    return RunUninstaller(false);
}

}  // namespace app
