#include "app/default_action.h"
#include "app/uninstaller.h"

namespace app {
namespace {

// /S without /uninstall: nothing removed, as for a switch the program does not know.
constexpr int NothingDoneExitCode = 87;  // ERROR_INVALID_PARAMETER

}  // namespace

int RunDefaultAction(bool silent) {
    if (silent) return NothingDoneExitCode;
    // The question comes first: nothing is removed unless the user answers Oui.
    return static_cast<int>(RunUninstaller(false));
}

}  // namespace app
