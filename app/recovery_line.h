// What the log says of the recovery of an earlier run (app/install_transaction.h): none found, or
// the stage the run stopped at and what was finished or undone. The installer and the uninstaller
// both recover first and say so in the same words.
#pragma once

#include <string>

#include "app/install_transaction.h"

namespace app {

std::wstring RecoveryLine(const Recovery& recovery);

}  // namespace app
