// The program started with /uninstall: the question, the removal, the final box; with /S only
// the removal. It ends with ExitCode::Removed, NotAllRemoved (the final box lists what) or
// RemovalDeclined (app/exit_codes.h).
#pragma once

#include "app/exit_codes.h"

namespace app {

ExitCode RunUninstaller(bool silent);

}  // namespace app
