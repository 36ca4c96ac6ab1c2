// Where an install lives: the install folder, its parent, the uninstaller's file. The program
// installs into one fixed folder (TheInstallLayout); the removal takes the layout as an argument
// so that its rules can be tried on a folder of a test's own.
#pragma once

#include <string>

namespace app {

struct InstallLayout {
    std::string folder;       // the install folder, without its final '\'
    std::string parent;       // the folder that holds it
    std::string uninstaller;  // the uninstaller's full path, in the install folder
};

// The layout of an install folder given without its final '\'.
InstallLayout LayoutOf(const std::string& folder);
// "C:\Program files\ZUB\Brunelaque", its parent "C:\Program files\ZUB", and Desinstaller.exe.
InstallLayout TheInstallLayout();

// The same layout with each of its folders that stands spelt as the disk spells its name (the
// case of its letters; nothing else changes), for the calls that open and rename its files. A
// file system that compares names without case but looks them up by their exact spelling first
// (Wine's, over a Unix one) then finds every name at once. What the program shows and records
// keeps the layout's own spelling.
InstallLayout SpeltAsOnDisk(const InstallLayout& layout);
// `path` with `onDisk`'s folder at its start spelt as `shown` spells it; any other path as it is.
std::string AsShown(const InstallLayout& shown, const InstallLayout& onDisk, const std::string& path);

// Whether two paths name the same file as Windows spells it at length (a short 8.3 spelling and
// the long one compare equal, case does not matter).
bool SamePath(const std::string& a, const std::string& b);
// Whether the running program is the layout's uninstaller.
bool RunningAsUninstaller(const InstallLayout& layout);

}  // namespace app
