#include "zip/unzip/dos_time.h"

namespace zip {

// MS-DOS format: time bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours; date bits 0-4 day,
// 5-8 month, 9-15 years since 1980.
platform::LocalTime UnpackDosDateTime(std::uint32_t dosDateTime) {
    const std::uint32_t date = dosDateTime >> 16;
    const std::uint32_t time = dosDateTime & 0xFFFF;
    return platform::LocalTime{
        static_cast<std::uint16_t>((date >> 9) + 1980), static_cast<std::uint16_t>((date >> 5) & 15),
        static_cast<std::uint16_t>(date & 31),          static_cast<std::uint16_t>(time >> 11),
        static_cast<std::uint16_t>((time >> 5) & 63),   static_cast<std::uint16_t>((time & 31) * 2),
    };
}

}  // namespace zip
