// A minimal ZIP extractor for the benchmarks (test-only: the product links none of this): the
// archive mapped into memory, its central directory walked once, and each stored or deflated
// entry decoded by one call over its whole data into a buffer of its whole size, its CRC-32
// checked, written with one write loop and given its MS-DOS time stamp. It is the floor that a
// single-threaded extractor reaches with a given whole-buffer inflate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

// Decodes a raw Deflate stream (RFC 1951) of `inSize` bytes into exactly `outSize` bytes.
using InflateWhole = bool (*)(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize);
// Continues a CRC-32 (the ZIP application note's polynomial) over `size` bytes.
using Crc32 = std::uint32_t (*)(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

// Extracts every entry of `archive` below the folder `dest` (made if missing). Returns 0 when
// every entry was extracted, 1 when any failed, 2 when the archive is unusable; a line on
// stderr says why.
int ExtractArchive(const char* archive, const char* dest, InflateWhole inflate, Crc32 crc32);

}  // namespace bench
