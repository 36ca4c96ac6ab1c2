// What the program does when started without /uninstall, once its start-up is safe, its switches
// read and the run lock held. Each build links one of two definitions:
// - the installer (app/default_action_install.cpp) installs, in its window or, with /S, silently;
// - the uninstaller (app/default_action_uninstaller.cpp) carries no payload and cannot install:
//   it offers the removal, with its question; with /S alone it does nothing, since a removal
//   without any question is asked for by /uninstall only.
// Returns the process's exit code; the run's events go to `log`.
#pragma once

#include "app/command_line.h"
#include "app/exit_codes.h"
#include "app/run_log.h"

namespace app {

ExitCode RunDefaultAction(const Options& options, RunLog& log);
// Which run that is, for the log's last line: the install, or the uninstaller's removal.
Run DefaultRun();

}  // namespace app
