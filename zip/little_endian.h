// Little-endian loads from unaligned bytes: the ZIP records' fields, the CRC-32's words and
// Inflate's bit-buffer top-ups all read through these.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace zip {

inline constexpr std::uint16_t LoadLittle16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline constexpr std::uint32_t LoadLittle32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// One 8-byte load where the machine is little-endian (Inflate's hot loop takes one per top-up).
inline std::uint64_t LoadLittle64(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t value;
        std::memcpy(&value, p, 8);
        return value;
    } else {
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
        return value;
    }
}

}  // namespace zip
