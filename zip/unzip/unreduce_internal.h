// Unreduce's follower sets and the table of their index widths, which the tests' stream writer
// shares and whose release the tests check.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace zip {

// 256 sets of 64 entries, one set per byte value, allocated and zero-filled per call (so an
// entry beyond a set's count reads as 0) and released when the call returns.
extern std::unique_ptr<std::uint16_t[]> FollowerSets;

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

// True (the default): the loop reads through a local bit buffer while the input block lasts.
// False: every byte goes through the plain bit reader. The tests compare the two.
extern bool UnreduceFastGear;
}  // namespace zip
