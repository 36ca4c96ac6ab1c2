/*
 * Derives the install's paths from one folder name and compares or respells paths against them.
 * LayoutOf builds every layout, so the uninstaller's path follows from the folder, also after
 * SpeltAsOnDisk has corrected its case. AsShown turns a path in the disk's spelling back into the
 * shown one.
 */
#include "app/install_layout.h"

#include <windows.h>

#include <algorithm>

#include "app/own_executable.h"
#include "app/texts.h"

namespace app {
namespace {

std::string LongForm(const std::string& path) {
    char buffer[MAX_PATH + 1] = {};
    const DWORD length = GetLongPathNameA(path.c_str(), buffer, MAX_PATH + 1);
    // A result above MAX_PATH is the size needed, not a length written; then, as on failure, the
    // path is kept as given.
    return length > 0 && length <= MAX_PATH ? std::string(buffer, length) : path;
}

// The name of `name` in `folder` (ending in '\\') as the folder's listing spells it, when it stands
// and differs from `name` only in case; empty otherwise.
std::string NameOnDisk(const std::string& folder, const std::string& name) {
    // A wildcard would turn the lookup of one name into a search for others.
    if (name.empty() || name.find_first_of("*?") != std::string::npos) return {};
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileExA((folder + name).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                           nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return {};
    FindClose(search);
    const std::string spelt = found.cFileName;
    // The search also matches short names: "PROGRA~1" may find "Program Files", whose different
    // length rejects it here.
    return spelt.size() == name.size() && lstrcmpiA(spelt.c_str(), name.c_str()) == 0 ? spelt : std::string{};
}

}  // namespace

InstallLayout SpeltAsOnDisk(const InstallLayout& layout) {
    const std::string& folder = layout.folder;
    if (folder.size() < 3 || folder[1] != ':' || folder[2] != '\\') return layout;
    std::string spelt = folder.substr(0, 3);
    std::size_t start = 3;
    while (start < folder.size()) {
        const std::size_t end = std::min(folder.find('\\', start), folder.size());
        const std::string name = NameOnDisk(spelt, folder.substr(start, end - start));
        if (name.empty()) break;
        spelt += name;
        if (end < folder.size()) spelt += '\\';
        start = end + 1;
    }
    // From the first level not found, the rest is kept as given: "C:\program files\New" can become
    // "C:\Program Files\New" before New exists.
    if (start < folder.size()) spelt += folder.substr(start);
    return LayoutOf(spelt);
}

std::string AsShown(const InstallLayout& shown, const InstallLayout& onDisk, const std::string& path) {
    const std::string& prefix = onDisk.folder;
    if (path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return path;
    return shown.folder + path.substr(prefix.size());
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
    // Empty paths never match, not even each other.
    return !a.empty() && !b.empty() && lstrcmpiA(LongForm(a).c_str(), LongForm(b).c_str()) == 0;
}

bool RunningAsUninstaller(const InstallLayout& layout) { return SamePath(OwnExecutablePath(), layout.uninstaller); }

}  // namespace app
