// The time stamp and attributes an extracted file gets from its entry.
#include "zip/unzip/entry_time.h"

#include "zip/unzip/dos_time.h"

namespace zip {

std::uint32_t LastFileError = 0;

// The stored time is local time; the platform turns it into the file system's time.
void SetEntryTime(platform::File file, std::uint32_t dosDateTime) {
    LastFileError = platform::SetLastWriteTime(file, UnpackDosDateTime(dosDateTime));
}

void SetEntryAttributes(platform::File file, std::uint16_t attributes) {
    LastFileError = platform::SetAttributes(file, attributes);
}

}  // namespace zip
