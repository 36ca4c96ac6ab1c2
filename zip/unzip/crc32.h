// CRC-32 register updates for the reflected polynomial 0xEDB88320 (the CRC that ZIP stores).
// The register goes in and comes out as it is: complementing it before the first byte and after
// the last one is the caller's business (ExtractEntry does it around the decoders).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip::crc32 {

// Below this many bytes the tables are used even where folding is available: folding needs
// four 16-byte blocks to start, and a short buffer gains nothing from it.
inline constexpr std::size_t FoldingMinimum = 64;

// The fastest method this processor has: carry-less multiplication folding where the processor
// has PCLMULQDQ and SSE4.1 (looked up once), the slicing tables otherwise.
std::uint32_t Update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);

// Slicing by sixteen: runs on every processor, and is what Update falls back to.
std::uint32_t UpdateWithTables(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);

// True when this build has the folding code and this processor can run it.
bool FoldingAvailable();

// Carry-less multiplication folding, any length (short buffers and the tail go to the tables).
// Call it only when FoldingAvailable() is true; Update does the choosing.
std::uint32_t UpdateWithFolding(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);

}  // namespace zip::crc32
