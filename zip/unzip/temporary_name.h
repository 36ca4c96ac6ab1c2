// The name an entry is written to before it is known to be good: in the final name's folder
// (so that moving it over the final name is a rename within one volume), and never longer than
// what the 259-character limit leaves there, so that a final name within the limit never fails
// it for its temporary name.
#pragma once

#include "zip/packdefs.h"

namespace zip {

// At most this many variants are tried when the names are taken.
inline constexpr int TemporaryNameAttempts = 16;

// Variant `attempt` (0 to TemporaryNameAttempts - 1) of the temporary name for `outputName` (a
// file's path of at most 259 characters): the folder part kept, the last level replaced by "~"
// and the attempt in hex, then ".tmp", cut to what fits behind the folder (at least 1 character,
// as the final name's own last level fits). False when the cut name has no room left for this
// attempt (every variant would be the same) or the output name has no last level.
bool TemporaryName(const char* outputName, int attempt, char (&temporary)[MaxPathLength + 1]);

}  // namespace zip
