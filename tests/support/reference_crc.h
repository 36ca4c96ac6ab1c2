// CRC-32 (ISO 3309, reflected polynomial 0xEDB88320) computed bit by bit: a reference that
// shares nothing with the engine's tables or folding, so that checks built on it are
// independent of the code under test. Slow; meant for test data of a few megabytes at most.
#pragma once

#include <cstddef>
#include <cstdint>

namespace test_support {

inline std::uint32_t ReferenceCrc32(const void* data, std::size_t size, std::uint32_t crc = 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

template <typename Bytes>
std::uint32_t ReferenceCrc32(const Bytes& bytes) {
    return ReferenceCrc32(bytes.data(), bytes.size());
}

}  // namespace test_support
