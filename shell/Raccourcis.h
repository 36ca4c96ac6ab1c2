// Shortcut creation through the shell link object (Windows only).
#pragma once

#include <string>

namespace shell {

// Writes LinkName + ".lnk" into LinkFolder, or (LinkFolder empty) into the Desktop folder or
// the Start Menu sub-folder taken from the current user's "Shell Folders" (only the sub-folder's
// last level is created). A sub-folder "programmes\..." goes below the "Programs" folder instead
// when the Start Menu holds no "programmes" folder. Without a folder (no registry value, no flag)
// no link is made. Returns the path of the link it saved, empty when it made none; COM and
// registry failures raise. COM must be initialised on the calling thread.
std::string MakeShortcut(std::string LinkName, std::string TargetPath, std::string Arguments, std::string WorkingFolder,
                         std::string LinkFolder, std::string StartMenuSubFolder, bool InStartMenu, bool OnDesktop);

}  // namespace shell
