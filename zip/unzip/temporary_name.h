// The name an entry is written to before it is known to be good: in the final name's folder
// (so that moving it over the final name is a rename within one volume), and never longer than
// what the 259-character limit leaves there, so that a final name within the limit never fails
// it for its temporary name.
#pragma once

#include <cstdint>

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

// The number the next staged file's temporary name tries first. The numbers of the temporary names
// staged files have taken are all below it: a caller that needs more names of the same kind in the
// same folders (for the files it moves aside) takes its numbers from here on.
std::uint32_t NextTemporaryNumber();
void SetNextTemporaryNumber(std::uint32_t number);

}  // namespace zip
