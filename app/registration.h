// The installed program's registration: the installer's copy in the install folder as the
// uninstaller, and the uninstall entry below
// HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brunelaque, written in the registry's
// 32-bit view (where Windows lists 32-bit programs; a 32-bit process writes there anyway). Beside
// the values Windows reads, the entry keeps what the uninstaller must know of this install:
// where its two links went and whether it made the install folder's parent.
#pragma once

#include <cstdint>
#include <string>

#include "app/install_layout.h"

namespace app {

struct InstallRecord {
    std::string startMenuLink;  // the link's path; empty when it was not made
    std::string desktopLink;
    bool madeParentFolder = false;  // the install folder's parent did not exist before the install
};

enum class RegistrationResult { Registered, UninstallerNotCopied, EntryNotWritten };

// Copies the program into the layout's folder as the uninstaller, then writes the entry.
// payloadBytes is the size of the payload's files, counted into EstimatedSize with the uninstaller's.
RegistrationResult RegisterInstall(const InstallLayout& layout, const InstallRecord& record, std::uint64_t payloadBytes);

// What the entry keeps of the install; an empty record when there is no entry.
InstallRecord ReadInstallRecord();

// Removes the entry; true when it is gone (or was never there).
bool RemoveRegistration();

}  // namespace app
