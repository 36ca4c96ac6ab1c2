// The installed program's registration: the uninstall entry below
// HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brunelaque, written in the registry's
// 32-bit view (where Windows lists 32-bit programs; a 32-bit process writes there anyway); the
// uninstaller itself, the one the installer embeds, is put in place by the transaction
// (app/install_transaction.h). Beside the values Windows reads, the entry keeps what the
// uninstaller must know of this install: where its two links went and whether it made the
// install folder's parent.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/install_layout.h"
#include "app/journal.h"

namespace app {

struct InstallRecord {
    std::string startMenuLink;  // the link's path; empty when it was not made
    std::string desktopLink;
    bool madeParentFolder = false;  // the install folder's parent did not exist before the install
};

// What the entry says of the installed version.
struct EntryValues {
    std::string version;
    std::string publisher;
    std::uint64_t installedBytes = 0;  // the payload's files and the uninstaller, for EstimatedSize
    InstallRecord record;
};

// EntryValues::installedBytes, the one rule for EstimatedSize: the payload's files and the
// uninstaller's file as it stands in the install folder (written by this run or by the run whose
// commit a recovery finished).
std::uint64_t InstalledBytes(const InstallLayout& layout, std::uint64_t payloadBytes);

// Writes the entry for the layout's uninstaller; false when any value could not be written.
bool WriteUninstallEntry(const InstallLayout& layout, const EntryValues& values);

// The entry's values as they stand, to put it back as it was; nothing when there is no entry.
struct SavedValue {
    std::string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};
std::optional<std::vector<SavedValue>> SaveUninstallEntry();
// The saved entry written back whole, or the entry removed when there was none.
void RestoreUninstallEntry(const std::optional<std::vector<SavedValue>>& saved);

// The installed version, as the entry's DisplayVersion records it; empty when there is no entry or
// it records none.
std::string ReadInstalledVersion();

// What the entry keeps of the install; an empty record when there is no entry.
InstallRecord ReadInstallRecord();

// Removes the entry; true when it is gone (or was never there).
bool RemoveRegistration();

// The uninstall entry of a run whose commit a later run finished: written, telling the new
// version, where the uninstaller stands, keeping what an entry already records of the links.
void WriteEntryOfFinishedRun(const InstallLayout& layout, const Journal& journal);

}  // namespace app
