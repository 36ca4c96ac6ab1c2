// The name an entry is written to before it is known to be good: in the final name's folder
// (so that moving it over the final name is a rename within one volume), and never longer than
// what the 259-character limit leaves there, so that a final name within the limit never fails
// it for its temporary name.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/files.h"
#include "zip/packdefs.h"

namespace zip {

// At most this many names in a row are tried when they are taken (names left by runs that were
// stopped, files of the user's): enough that no folder is made unusable by what it holds.
inline constexpr std::uint32_t TemporaryNameAttempts = 4096;

// Temporary name number `number` for `outputName` (a file's path of at most 259 characters): the
// folder part kept, the last level replaced by "~" and the number in hex, then ".tmp", cut to what
// fits behind the folder (at least 1 character, as the final name's own last level fits). False
// when the cut name has no room left for this number (every number would give the same name) or
// the output name has no last level.
bool TemporaryName(const char* outputName, std::uint32_t number, char (&temporary)[MaxPathLength + 1]);

// Whether a folder's entry of this name (its last level) is a temporary name as TemporaryName makes
// them whole: "~", one to eight lowercase hex digits, ".tmp".
bool IsTemporaryLeafName(const char* leaf);

// Whether a creation of a new file failed because something holds the name (a file or folder of
// the user's, a file being deleted): the search tries the next name then.
inline bool NameIsHeld(std::uint32_t creationError) {
    return creationError == platform::ErrorFileExists || creationError == platform::ErrorAlreadyExists ||
           creationError == platform::ErrorAccessDenied;
}

// How a search for a free temporary name ended.
enum class NameSearch {
    Free,      // `taken` said no to the name the search ended on
    AllTaken,  // TemporaryNameAttempts names in a row were taken
    NoRoom,    // TemporaryName gives no name for the next number (no room left in the folder, no last level)
};

// The one loop over temporary names: names of `outputName` from number `number` on, each asked
// about with `taken` (true: something holds the name, try the next), at most TemporaryNameAttempts
// of them. On Free, `temporary` holds the name. `number` is left behind every number tried, so that
// a caller that keeps the names it takes (staged files, files moved aside) goes on from there and
// never meets its own names again.
NameSearch FindTemporaryName(const char* outputName, std::uint32_t& number, char (&temporary)[MaxPathLength + 1],
                             const std::function<bool(const char* name)>& taken);

}  // namespace zip
