// The index widths of Unreduce's follower sets, which the tests' stream writer shares.
#pragma once

#include <array>
#include <cstdint>

namespace zip {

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
}  // namespace zip
