// The account this run runs as, for the log: its name and SID, and whether it is the desktop's
// own, as the links' choice of folders sees it (app/link_audience.h).
#pragma once

#include <string>

namespace app {

// "account DOMAIN\name (S-1-5-...), the desktop's: links in its own folders", or "... not the
// desktop's (or a service account): links in all users' folders".
std::wstring AccountLine();

}  // namespace app
