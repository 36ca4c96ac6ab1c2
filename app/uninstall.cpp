#include "app/uninstall.h"

#include <windows.h>

#include "app/install_files.h"
#include "app/texts.h"
#include "app/windows_reasons.h"

namespace app {
namespace {

using NotRemovedList = std::vector<NotRemoved>;

void NoteFailure(const std::string& path, DWORD error, NotRemovedList& notRemoved) {
    notRemoved.push_back({path, RemovalFailureReason(error)});
}

// Removes a plain file, read-only or not.
void RemoveFile(const std::string& path, NotRemovedList& notRemoved) {
    if (const std::uint32_t error = DeletePlainFile(path); error != 0) NoteFailure(path, error, notRemoved);
}

// Removes a folder once it is empty; one that holds anything stays without complaint. A link
// standing at its name is not the install's and stays too.
void RemoveEmptyFolder(const std::string& path, NotRemovedList& notRemoved) {
    if (Look(path) != Found::Folder) return;
    if (const std::uint32_t error = RemoveFolder(path); error != 0 && error != ERROR_DIR_NOT_EMPTY)
        NoteFailure(path, error, notRemoved);
}

// The folder part of a relative name ("" for a name in the install folder itself).
std::string FolderOf(const std::string& relative) {
    const std::size_t separator = relative.find_last_of('\\');
    return separator == std::string::npos ? std::string{} : relative.substr(0, separator);
}

// Whether the folder holds anything but the one name given.
bool HoldsOtherThan(const std::string& folder, const std::string& name) {
    bool other = false;
    ListFolder(folder, "*", [&](const std::string& entry, Found) {
        other = lstrcmpiA(entry.c_str(), name.c_str()) != 0;
        return !other;
    });
    return other;
}

// The payload's files, each a plain file reached through plain folders only.
void RemovePayloadFiles(const std::vector<PayloadEntry>& payload, const InstallLayout& layout,
                        NotRemovedList& notRemoved) {
    for (const std::string& name : InstalledFiles(payload)) {
        const std::string path = Below(layout, name);
        if (PlainFoldersDownTo(layout, FolderOf(name)) && Look(path) == Found::File) RemoveFile(path, notRemoved);
    }
}

// Deepest first, so that a folder is empty of the install's folders when its turn comes.
void RemovePayloadFolders(const std::vector<std::string>& parentsFirst, const InstallLayout& layout,
                          NotRemovedList& notRemoved) {
    for (auto folder = parentsFirst.rbegin(); folder != parentsFirst.rend(); ++folder) {
        if (PlainFoldersDownTo(layout, FolderOf(*folder))) RemoveEmptyFolder(Below(layout, *folder), notRemoved);
    }
}

// After the running uninstaller's file, marked for removal at the next restart: the install
// folder and the parent the install made, when nothing else holds them (the marks are kept in
// order, so each folder is empty by its turn).
void MarkFoldersForRestart(const InstallLayout& layout, bool madeParentFolder) {
    // A reparse point at the install folder's name was not the install's to make (app/install_files.h).
    if (Look(layout.folder) != Found::Folder || HoldsOtherThan(layout.folder, texts::UninstallerName)) return;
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
    // The install folder as the install took it: a plain folder or what is mounted at its name
    // (app/install_files.h). The name itself stays when it is not a plain folder.
    if (InstallFolderStands(layout)) {
        RemovePayloadFiles(payload, layout, notRemoved);
        RemovePayloadFolders(PayloadFolders(payload), layout, notRemoved);
        RemoveUninstallerAndFolders(layout, record.madeParentFolder, notRemoved);
    }
    RemoveLinks(record, notRemoved);
    return notRemoved;
}

}  // namespace app
