// Shortcut creation through the shell link object (Windows only).
#pragma once

#include <string>

#include "shell/desktop_account.h"

namespace shell {

// Writes LinkName + ".lnk" into LinkFolder, or (LinkFolder empty) into the Desktop folder or
// the Start Menu sub-folder of the audience (only the sub-folder's last level is created). The
// desktop's user's folders are the current user's "Shell Folders", or the shell's known folders
// where a value is missing or empty; all users' are the shell's common known folders. A
// sub-folder "programmes\..." goes below the Programs folder instead when the Start Menu holds no
// "programmes" folder. Without a folder (none found, no flag) no link is made. Returns the path
// of the link it saved, empty when it made none; COM and registry failures raise. COM must be
// initialised on the calling thread.
std::string MakeShortcut(std::string LinkName, std::string TargetPath, std::string Arguments, std::string WorkingFolder,
                         std::string LinkFolder, std::string StartMenuSubFolder, bool InStartMenu, bool OnDesktop,
                         LinkAudience Audience = LinkAudience::DesktopUser);

}  // namespace shell
