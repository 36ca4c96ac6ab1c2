// The MS-DOS time stamps of ZIP entries.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace zip {

// The MS-DOS date (high half) and time (low half) as calendar fields.
platform::LocalTime UnpackDosDateTime(std::uint32_t dosDateTime);

}  // namespace zip
