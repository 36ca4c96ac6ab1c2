#include "app/uninstall.h"

#include <windows.h>

#include <algorithm>
#include <set>

#include "app/registration.h"
#include "app/texts.h"
#include "zip/unpack.h"

namespace app {
namespace {

enum class Found { Nothing, File, Folder, Link };

Found Look(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Found::Nothing;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Found::Link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Found::Folder : Found::File;
}

std::string Reason(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED: return texts::ReasonAccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return texts::ReasonInUse;
    default: return texts::ReasonError + std::to_string(error);
    }
}

// Removes a plain file, read-only or not; a failure goes to the list.
void RemoveFile(const std::string& path, std::vector<std::string>& notRemoved) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!DeleteFileA(path.c_str())) notRemoved.push_back(path + " (" + Reason(GetLastError()) + ")");
}

// Removes a folder once it is empty; one that holds anything stays without complaint. A link
// standing at its name is not the install's and stays too.
void RemoveEmptyFolder(const std::string& path, std::vector<std::string>& notRemoved) {
    if (Look(path) != Found::Folder) return;
    if (RemoveDirectoryA(path.c_str())) return;
    const DWORD error = GetLastError();
    if (error != ERROR_DIR_NOT_EMPTY) notRemoved.push_back(path + " (" + Reason(error) + ")");
}

// True when every folder from the install folder down to the entry's own folder is a plain
// folder: no link on the way is followed.
bool PlainFoldersUpTo(const std::string& relative) {
    std::string path = InstallFolderPath();
    for (std::size_t start = 0;;) {
        const std::size_t end = relative.find('\\', start);
        if (end == std::string::npos) return true;
        path.push_back('\\');
        path.append(relative, start, end - start);
        if (Look(path) != Found::Folder) return false;
        start = end + 1;
    }
}

// Whether the folder holds anything but the one name given.
bool HoldsOtherThan(const std::string& folder, const std::string& name) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool other = false;
    do {
        const std::string entry = found.cFileName;
        if (entry != "." && entry != ".." && lstrcmpiA(entry.c_str(), name.c_str()) != 0) other = true;
    } while (!other && FindNextFileA(search, &found));
    FindClose(search);
    return other;
}

void RemoveLink(const std::string& path, std::vector<std::string>& notRemoved) {
    // Only what the entry names as a link file of the install's.
    if (path.size() < 4 || lstrcmpiA(path.c_str() + path.size() - 4, ".lnk") != 0) return;
    if (Look(path) == Found::File) RemoveFile(path, notRemoved);
}

}  // namespace

std::vector<std::string> Uninstall(const std::vector<PayloadEntry>& payload) {
    std::vector<std::string> notRemoved;
    const InstallRecord record = ReadInstallRecord();
    const std::string installFolder = InstallFolderPath();

    // A link at the install folder's own name is not the install's: nothing below it is touched.
    if (Look(installFolder) == Found::Folder) {
        std::set<std::string> folders;  // relative, without the final '\'
        for (const PayloadEntry& entry : payload) {
            const std::string name = InstalledName(entry.name);
            if (name.empty() || zip::IsUnsafeEntryName(name)) continue;
            for (std::size_t end = name.find('\\'); end != std::string::npos; end = name.find('\\', end + 1)) {
                if (end > 0) folders.insert(name.substr(0, end));
            }
            if (name.back() == '\\') continue;
            const std::string path = installFolder + "\\" + name;
            if (PlainFoldersUpTo(name) && Look(path) == Found::File) RemoveFile(path, notRemoved);
        }
        // Deepest first, so that a folder is empty of the install's folders when its turn comes.
        std::vector<std::string> deepestFirst(folders.begin(), folders.end());
        std::ranges::stable_sort(deepestFirst, [](const std::string& a, const std::string& b) {
            return std::ranges::count(a, '\\') > std::ranges::count(b, '\\');
        });
        for (const std::string& folder : deepestFirst) {
            if (PlainFoldersUpTo(folder + "\\")) RemoveEmptyFolder(installFolder + "\\" + folder, notRemoved);
        }

        // The uninstaller: the running copy goes at the next restart, any other copy now.
        const std::string uninstaller = UninstallerPath();
        bool pendingRestart = false;
        if (RunningAsInstalledUninstaller()) {
            if (MoveFileExA(uninstaller.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
                pendingRestart = true;
            } else {
                notRemoved.push_back(uninstaller + " (" + Reason(GetLastError()) + ")");
            }
        } else if (Look(uninstaller) == Found::File) {
            RemoveFile(uninstaller, notRemoved);
        }

        if (pendingRestart && !HoldsOtherThan(installFolder, texts::UninstallerName)) {
            // Removed at the restart, after the uninstaller's file (the marks are kept in order).
            MoveFileExA(installFolder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
            if (record.madeParentFolder &&
                !HoldsOtherThan(InstallParentPath(), installFolder.substr(installFolder.rfind('\\') + 1))) {
                MoveFileExA(InstallParentPath().c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
            }
        } else if (!pendingRestart) {
            RemoveEmptyFolder(installFolder, notRemoved);
            if (record.madeParentFolder) RemoveEmptyFolder(InstallParentPath(), notRemoved);
        }
    }

    RemoveLink(record.desktopLink, notRemoved);
    RemoveLink(record.startMenuLink, notRemoved);
    if (!record.startMenuLink.empty()) {
        const std::string folder = record.startMenuLink.substr(0, record.startMenuLink.find_last_of('\\'));
        const std::string last = folder.substr(folder.find_last_of('\\') + 1);
        if (lstrcmpiA(last.c_str(), texts::ShortcutName) == 0) RemoveEmptyFolder(folder, notRemoved);
    }

    if (!RemoveRegistration()) notRemoved.push_back(texts::UninstallKeyShown);
    return notRemoved;
}

}  // namespace app
