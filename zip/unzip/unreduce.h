// Unreduce (ZIP methods 2 to 5): the decoder's module fields and constant tables, exposed for
// tests.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace zip {

inline constexpr int FollowerSetSize = 64;  // entries per set; a stream's count is 0..63
inline constexpr int ReduceWindowSize = 16384;

// 256 sets of 64 entries, one set per byte value, allocated and zero-filled per call (so an
// entry beyond a set's count reads as 0) and released when the call returns.
extern std::unique_ptr<std::uint16_t[]> FollowerSets;
extern std::array<std::uint8_t, 256> FollowerCounts;
extern std::int32_t ReduceFactor;  // method - 1: 1..4

// Indexed by the compression factor 1..4 (entry 0 unused). After the escape byte 144, a byte V
// carries the copy length in its low bits (ReduceLengthMask) and the high part of the distance
// above them; the longest distance is 256 << factor.
inline constexpr std::array<std::uint8_t, 5> ReduceLengthMask = {0, 127, 63, 31, 15};
inline constexpr std::array<std::uint8_t, 5> ReduceDistanceShift = {0, 7, 6, 5, 4};
inline constexpr std::array<std::uint8_t, 5> ReduceDistanceMask = {0, 1, 3, 7, 15};
static_assert(ReduceLengthMask[4] == 15 && ReduceDistanceShift[4] == 4 && ReduceDistanceMask[4] == 15);
static_assert(((ReduceDistanceMask[1] + 1) << 8) == 512 && ((ReduceDistanceMask[4] + 1) << 8) == 4096);

// FollowerIndexBits[n]: bits that index a set of n followers, the smallest w >= 1 with 2^w >= n.
constexpr std::array<std::uint8_t, 64> MakeFollowerIndexBits() {
    std::array<std::uint8_t, 64> bits{};
    for (int n = 0; n < 64; ++n) {
        std::uint8_t w = 1;
        while ((1 << w) < n) ++w;
        bits[n] = w;
    }
    return bits;
}
inline constexpr std::array<std::uint8_t, 64> FollowerIndexBits = MakeFollowerIndexBits();
static_assert(FollowerIndexBits[1] == 1 && FollowerIndexBits[2] == 1 && FollowerIndexBits[3] == 2 &&
              FollowerIndexBits[4] == 2 && FollowerIndexBits[5] == 3 && FollowerIndexBits[32] == 5 &&
              FollowerIndexBits[33] == 6 && FollowerIndexBits[63] == 6);

// Reads the 256 follower sets that open the compressed data, for byte values 255 down to 0.
void LoadFollowerSets();

}  // namespace zip
