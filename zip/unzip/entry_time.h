// The time stamp and attributes an extracted file gets from its entry, and their error.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace zip {

// The entry's MS-DOS time stamp, a local time, as the file's last-write time.
void SetEntryTime(platform::File file, std::uint32_t dosDateTime);
// The entry's attributes, on the file still open for writing.
void SetEntryAttributes(platform::File file, std::uint16_t attributes);
// Windows error code of the latest SetEntryTime or SetEntryAttributes; 0 after a success.
extern std::uint32_t LastFileError;

}  // namespace zip
