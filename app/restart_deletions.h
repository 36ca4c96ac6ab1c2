// The deletions a removal left for the next restart, taken back by a later install. The running
// uninstaller cannot delete its own file: it marks it, then the install folder and
// C:\Program files\ZUB, for deletion at the next restart (MoveFileEx with
// MOVEFILE_DELAY_UNTIL_REBOOT, app/uninstall.cpp). Windows keeps such marks in the Session
// Manager's PendingFileRenameOperations value and carries them out at the restart, whatever
// happened since: an install made before that restart would lose its uninstaller there (and its
// folders, once empty), its entry pointing at nothing. So an install takes the deletions of its
// own paths out of the value before it commits, and leaves every other entry as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/install_layout.h"

namespace app {

// The value's data (REG_MULTI_SZ, in UTF-16 units) is a list of pairs of NUL-terminated names,
// the list ending with one more NUL: a source in the NT form (`\??\C:\...`), then its new name,
// empty for a deletion (a new name may begin with '!': replace what stands there). Since a
// deletion's empty name is itself a NUL, the list holds double NULs before its end: the pairs are
// read up to the value's length, never up to the first double NUL.
struct EditedRenames {
    std::vector<bool> cancelled;  // for each path, whether a deletion of it was taken out
    bool changed = false;         // any was
    bool empty = false;           // no pair is left: the value goes
    std::wstring data;     // what is left: every other pair, and whatever follows the pairs, unit for unit
};

// `data` without the pairs that delete one of `paths` (full Win32 paths), compared as Windows
// compares names: the source's `\??\` taken off, a final '\' aside, without regard to case. A
// pair that renames one of the paths, and a source not in the NT form, are not deletions of
// them: they stay.
EditedRenames WithoutDeletionsOf(std::wstring_view data, const std::vector<std::wstring>& paths);

struct CancelledDeletions {
    std::uint32_t error = 0;    // the registry's, when the deletions could not be taken out
    bool parentFolder = false;  // the install folder's parent was to go: an earlier install made it
};

// Takes the deletions of the layout's uninstaller, install folder and parent out of
// PendingFileRenameOperations (removing the value when nothing is left in it).
CancelledDeletions CancelRestartDeletions(const InstallLayout& layout);

}  // namespace app
