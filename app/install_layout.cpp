#include "app/install_layout.h"

#include <windows.h>

#include "app/own_executable.h"
#include "app/texts.h"

namespace app {
namespace {

std::string LongForm(const std::string& path) {
    char buffer[MAX_PATH + 1] = {};
    const DWORD length = GetLongPathNameA(path.c_str(), buffer, MAX_PATH + 1);
    return length > 0 && length <= MAX_PATH ? std::string(buffer, length) : path;
}

}  // namespace

Found Look(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Found::Nothing;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Found::Link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Found::Folder : Found::File;
}

InstallLayout LayoutOf(const std::string& folder) {
    return {folder, folder.substr(0, folder.find_last_of('\\')), folder + "\\" + texts::UninstallerName};
}

InstallLayout TheInstallLayout() {
    std::string folder = texts::InstallFolder;
    folder.pop_back();  // the final '\'
    return LayoutOf(folder);
}

bool SamePath(const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && lstrcmpiA(LongForm(a).c_str(), LongForm(b).c_str()) == 0;
}

bool RunningAsUninstaller(const InstallLayout& layout) { return SamePath(OwnExecutablePath(), layout.uninstaller); }

}  // namespace app
