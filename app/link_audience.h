// Whose Desktop and Start Menu this run's links go to (shell/desktop_account.h). The answer comes
// from app/link_audience.cpp in the shipped program; the end-to-end test builds the installer
// once more with another definition, which sees the desktop as another account's, so that a case
// installs and removes through the all-users folders. Nothing the program reads at run time can
// change the answer.
#pragma once

#include "shell/desktop_account.h"

namespace app {

shell::LinkAudience LinkAudienceOfThisRun();

}  // namespace app
