// The file and folder rules that the install's transaction and the removal share: what stands at
// a name, the delete that a read-only attribute does not stop, the renames, one folder listing.
//
// What stands at the install folder's own name is decided here once for both: a plain folder, or
// a reparse point (a volume mounted there, a junction or a link) that stood before the run. Only
// administrators change Program Files, so whatever stands there is where they want the program:
// the install writes into it, never counts it as a folder it made, and the removal takes away
// what the install wrote there and leaves the name itself. Below the install folder no link, and
// nothing reached through one, is the install's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/install_layout.h"
#include "platform/files.h"

namespace app {

// What stands at a path; a reparse point (symbolic link, junction, mounted volume) is reported as
// a link, never as what it leads to: Windows and Wine show the three alike to this look.
enum class Found { Nothing, File, Folder, Link };
Found Look(const std::string& path);

// The absolute path of a name relative to the install folder, and back; Relative gives an empty
// name for a path that is not below the install folder.
std::string Below(const InstallLayout& layout, const std::string& relative);
std::string Relative(const InstallLayout& layout, const std::string& path);

// Whether the install folder stands, as a plain folder or as a reparse point (see above).
bool InstallFolderStands(const InstallLayout& layout);

// True when the install folder stands and every level below it down to `relative` (a folder's
// relative name; "" for the install folder itself) is a plain folder: nothing goes through a link.
bool PlainFoldersDownTo(const InstallLayout& layout, const std::string& relative);

// How long a by-name operation on a file the program wrote is tried again while something holds
// the file: an antivirus, an indexer or a backup tool opens a freshly written file for a moment,
// and a rename, a replace or a delete fails meanwhile with a sharing violation or access denied.
// The waits between attempts, in milliseconds, longer each time: about 2 s in all.
inline constexpr std::uint32_t HeldFileWaits[] = {10, 20, 40, 80, 160, 320, 640, 730};

// Runs `attempt` (0 or a Windows error) until it succeeds, fails otherwise than with
// ERROR_SHARING_VIOLATION or ERROR_ACCESS_DENIED, or the waits are spent; returns its last result.
// `refusalLasts`, asked after an access denied, tells a refusal that waiting does not change (a
// folder at the name, a read-only file): the error is returned at once then.
std::uint32_t RetriedWhileHeld(const std::function<std::uint32_t()>& attempt,
                               const std::function<bool()>& refusalLasts = {});

// Deletes a plain file, read-only or not, tried again while it is held (RetriedWhileHeld). 0 or
// the Windows error.
std::uint32_t DeletePlainFile(const std::string& path);

// Removes an empty folder, tried again while it is held. 0 or the Windows error
// (ERROR_DIR_NOT_EMPTY for a folder that holds anything, at once).
std::uint32_t RemoveFolder(const std::string& path);

// A rename (MoveFileEx with `flags`), tried again while a file is held; a rename is allowed
// whatever the file's read-only attribute. 0 or the Windows error.
std::uint32_t Rename(const std::string& from, const std::string& to, std::uint32_t flags = 0);

// A file renamed through a handle that holds it open with delete access: its name is not looked
// up, nor the file opened again. Like Rename without flags, it fails when the new name is taken.
std::uint32_t RenameOpenFile(platform::File file, const std::string& to);

// Deletes a file through its handle (opened with delete access), then closes it: no other name
// lookup, and no moment between the close and the deletion when another program could open it.
// 0 or the Windows error; the handle stays open after a failure.
std::uint32_t DeleteOpenFile(platform::File& file);

// Each name in `folder` that matches `pattern` ("*" for all; "." and ".." never), with what
// stands there. `visit` returns false to stop the listing. False when the folder cannot be listed.
bool ListFolder(const std::string& folder, const char* pattern,
                const std::function<bool(const std::string& name, Found found)>& visit);

}  // namespace app
