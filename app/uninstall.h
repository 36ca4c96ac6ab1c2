// The removal of an install: exactly what the install made, and nothing else.
//
// - The payload's files: each name of the payload's directory that holds a plain file below the
//   install folder (names the install would have skipped, rooted or with '..' or a device name,
//   are skipped here too). A link at such a name, or a link on the way to it, is not the
//   install's and is neither followed nor removed.
// - The folders the payload names, deepest first, then the install folder, then its parent when
//   the install made it: each once it is empty. A folder that holds other files stays. What
//   stands at the install folder's own name is the install folder, as the install took it
//   (app/install_files.h): a volume mounted there is emptied of the install's files, and stays.
// - The uninstaller: another one now; the running one cannot delete its own file, so the file,
//   and the install folder and its parent after it when nothing else holds them, are marked for
//   removal at the next restart (MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT).
// - The two links the install made, as its entry recorded them, and the Start Menu folder "ZUB"
//   that held the first, once empty.
// The install folder lies below Program Files, which only administrators may change, so what
// is found there cannot change between the look and the removal. The uninstall entry is the
// caller's, removed last (app/uninstaller.cpp).
#pragma once

#include <string>
#include <vector>

#include "app/install_layout.h"
#include "app/payload_directory.h"
#include "app/registration.h"

namespace app {

// Something that could not be removed: its path, from the system's ANSI calls (in the system's code
// page), and why, one of the program's texts (code page 1252); the list shows it as "path (reason)".
struct NotRemoved {
    std::string path;
    std::string reason;  // empty for none
};

// What could not be removed, in the order tried; empty when everything went.
std::vector<NotRemoved> RemoveInstall(const std::vector<PayloadEntry>& payload, const InstallLayout& layout,
                                      const InstallRecord& record);

// The two links the record names, and the Start Menu folder "ZUB" that held the first, once empty.
void RemoveLinks(const InstallRecord& record, std::vector<NotRemoved>& notRemoved);

}  // namespace app
