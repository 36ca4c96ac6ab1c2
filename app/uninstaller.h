// The program started with /uninstall: the question, the removal, the final box; with /S only
// the removal. It ends with ExitCode::Removed, NotAllRemoved (the final box lists what) or
// RemovalDeclined (app/exit_codes.h). What it finds and does goes to `log`.
#pragma once

#include "app/exit_codes.h"
#include "app/run_log.h"

namespace app {

ExitCode RunUninstaller(bool silent, RunLog& log);

}  // namespace app
