#include "app/uninstall.h"

#include <windows.h>

#include <algorithm>
#include <set>

#include "app/texts.h"
#include "app/windows_reasons.h"
#include "zip/entry_name.h"

namespace app {
namespace {

using NotRemovedList = std::vector<NotRemoved>;

void NoteFailure(const std::string& path, DWORD error, NotRemovedList& notRemoved) {
    notRemoved.push_back({path, RemovalFailureReason(error)});
}

// Removes a plain file, read-only or not.
void RemoveFile(const std::string& path, NotRemovedList& notRemoved) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!DeleteFileA(path.c_str())) NoteFailure(path, GetLastError(), notRemoved);
}

// Removes a folder once it is empty; one that holds anything stays without complaint. A link
// standing at its name is not the install's and stays too.
void RemoveEmptyFolder(const std::string& path, NotRemovedList& notRemoved) {
    if (Look(path) != Found::Folder) return;
    if (RemoveDirectoryA(path.c_str())) return;
    const DWORD error = GetLastError();
    if (error != ERROR_DIR_NOT_EMPTY) NoteFailure(path, error, notRemoved);
}

// True when every folder from the install folder down to the entry's own folder is a plain
// folder: no link on the way is followed.
bool PlainFoldersUpTo(const std::string& installFolder, const std::string& relative) {
    std::string path = installFolder;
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

// The payload's files; returns the folders the payload names, relative, without their final '\'.
std::set<std::string> RemovePayloadFiles(const std::vector<PayloadEntry>& payload, const std::string& installFolder,
                                         NotRemovedList& notRemoved) {
    std::set<std::string> folders;
    for (const PayloadEntry& entry : payload) {
        const std::string name = InstalledName(entry.name);
        if (name.empty() || zip::IsUnsafeEntryName(name)) continue;
        for (std::size_t end = name.find('\\'); end != std::string::npos; end = name.find('\\', end + 1)) {
            if (end > 0) folders.insert(name.substr(0, end));
        }
        if (name.back() == '\\') continue;
        const std::string path = installFolder + "\\" + name;
        if (PlainFoldersUpTo(installFolder, name) && Look(path) == Found::File) RemoveFile(path, notRemoved);
    }
    return folders;
}

// Deepest first, so that a folder is empty of the install's folders when its turn comes.
void RemovePayloadFolders(const std::set<std::string>& folders, const std::string& installFolder,
                          NotRemovedList& notRemoved) {
    std::vector<std::string> deepestFirst(folders.begin(), folders.end());
    std::ranges::stable_sort(deepestFirst, [](const std::string& a, const std::string& b) {
        return std::ranges::count(a, '\\') > std::ranges::count(b, '\\');
    });
    for (const std::string& folder : deepestFirst) {
        if (PlainFoldersUpTo(installFolder, folder + "\\")) RemoveEmptyFolder(installFolder + "\\" + folder, notRemoved);
    }
}

// After the running uninstaller's file, marked for removal at the next restart: the install
// folder and the parent the install made, when nothing else holds them (the marks are kept in
// order, so each folder is empty by its turn).
void MarkFoldersForRestart(const InstallLayout& layout, bool madeParentFolder) {
    if (HoldsOtherThan(layout.folder, texts::UninstallerName)) return;
    MoveFileExA(layout.folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    const std::string folderName = layout.folder.substr(layout.folder.rfind('\\') + 1);
    if (madeParentFolder && !HoldsOtherThan(layout.parent, folderName))
        MoveFileExA(layout.parent.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// The uninstaller, then the install folder and the parent the install made, each once empty. The
// running uninstaller cannot delete its own file: it goes at the next restart, the folders after it.
void RemoveUninstallerAndFolders(const InstallLayout& layout, bool madeParentFolder, NotRemovedList& notRemoved) {
    if (RunningAsUninstaller(layout)) {
        if (MoveFileExA(layout.uninstaller.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
            MarkFoldersForRestart(layout, madeParentFolder);
            return;
        }
        NoteFailure(layout.uninstaller, GetLastError(), notRemoved);
    } else if (Look(layout.uninstaller) == Found::File) {
        RemoveFile(layout.uninstaller, notRemoved);
    }
    RemoveEmptyFolder(layout.folder, notRemoved);
    if (madeParentFolder) RemoveEmptyFolder(layout.parent, notRemoved);
}

void RemoveLink(const std::string& path, NotRemovedList& notRemoved) {
    // Only what the entry names as a link file of the install's.
    if (path.size() < 4 || lstrcmpiA(path.c_str() + path.size() - 4, ".lnk") != 0) return;
    if (Look(path) == Found::File) RemoveFile(path, notRemoved);
}

}  // namespace

void RemoveLinks(const InstallRecord& record, NotRemovedList& notRemoved) {
    RemoveLink(record.desktopLink, notRemoved);
    RemoveLink(record.startMenuLink, notRemoved);
    if (record.startMenuLink.empty()) return;
    const std::string folder = record.startMenuLink.substr(0, record.startMenuLink.find_last_of('\\'));
    const std::string last = folder.substr(folder.find_last_of('\\') + 1);
    if (lstrcmpiA(last.c_str(), texts::ShortcutName) == 0) RemoveEmptyFolder(folder, notRemoved);
}

std::vector<NotRemoved> RemoveInstall(const std::vector<PayloadEntry>& payload, const InstallLayout& layout,
                                      const InstallRecord& record) {
    NotRemovedList notRemoved;
    // A link at the install folder's own name is not the install's: nothing below it is touched.
    if (Look(layout.folder) == Found::Folder) {
        const std::set<std::string> folders = RemovePayloadFiles(payload, layout.folder, notRemoved);
        RemovePayloadFolders(folders, layout.folder, notRemoved);
        RemoveUninstallerAndFolders(layout, record.madeParentFolder, notRemoved);
    }
    RemoveLinks(record, notRemoved);
    return notRemoved;
}

}  // namespace app
