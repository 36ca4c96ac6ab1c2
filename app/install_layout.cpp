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

InstallLayout LayoutOf(const std::string& folder) {
    return {folder, folder.substr(0, folder.find_last_of('\\')), folder + "\\" + texts::UninstallerName};
}

InstallLayout TheInstallLayout() {
    std::string folder = texts::InstallFolder;
    folder.pop_back();  // the final '\'
    return LayoutOf(folder);
}

bool ParentExists(const InstallLayout& layout) {
    const DWORD attributes = GetFileAttributesA(layout.parent.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool SamePath(const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && lstrcmpiA(LongForm(a).c_str(), LongForm(b).c_str()) == 0;
}

bool RunningAsUninstaller(const InstallLayout& layout) { return SamePath(OwnExecutablePath(), layout.uninstaller); }

}  // namespace app
