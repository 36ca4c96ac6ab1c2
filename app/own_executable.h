// The program's own executable file, guarded: opened at the program's start without write or
// delete sharing and kept open, so that while the program runs no one can rewrite, rename or
// replace it. The running uninstaller thus keeps its name through the recovery of an interrupted upgrade, whose commit
// cannot move it aside: it is marked for deletion at the next restart under the name the
// removal knows, and the new version's staged copy is removed as the run's debris.
#pragma once

#include <string>

namespace app {

// Opens the running executable; call it first thing. A system that refuses the open leaves the
// file unguarded.
void GuardOwnExecutable();

// The running executable's full path, as the ANSI calls name it; empty when it has no such name.
std::string OwnExecutablePath();

}  // namespace app
