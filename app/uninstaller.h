// The program started with /uninstall: the question, the removal, the final box; with /S only
// the removal. Its exit codes:
//   0     everything the install made is removed (the uninstaller's own file at the next restart)
//   1     something could not be removed (the final box lists what)
//   1602  the user answered Non: nothing was removed
#pragma once

namespace app {

enum class UninstallExit : int { Removed = 0, Incomplete = 1, Cancelled = 1602 };

UninstallExit RunUninstaller(bool silent);

}  // namespace app
