#include "app/default_action.h"
#include "app/uninstaller.h"

namespace app {

ExitCode RunDefaultAction(const Options& options, RunLog& log) {
    // /S without /uninstall: nothing removed, as for a switch the program does not know.
    if (options.silent) {
        log.Add(L"/S without /uninstall: nothing to do");
        return ExitCode::UnknownSwitch;
    }
    // The question comes first: nothing is removed unless the user answers Oui.
    return RunUninstaller(false, log);
}

Run DefaultRun() { return Run::Removal; }

}  // namespace app
