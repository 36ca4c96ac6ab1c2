// Constant tables of Deflate (RFC 1951, 3.2.5 and 3.2.7) as the Inflate decoder hands them to
// BuildHuffmanTable, and the look-up widths of its tables.
#pragma once

#include <array>
#include <cstdint>

#include "zip/unzip/huffman.h"

namespace zip {

// Length symbols 257..287. A dynamic header may give codes to 286 and 287 (it can declare up
// to 288 codes) although they have no meaning: their extra-bit entry OpInvalid makes their
// leaves invalid.
inline constexpr std::array<std::uint16_t, 31> LengthBase = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                                             17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                                             99, 115, 131, 163, 195, 227, 258, 0,  0};
inline constexpr std::array<std::uint16_t, 31> LengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, OpInvalid, OpInvalid};

// Distance symbols 0..31; 30 and 31 likewise invalid.
inline constexpr std::array<std::uint16_t, 32> DistanceBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0,   0};
inline constexpr std::array<std::uint16_t, 32> DistanceExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,         3,        4,
                                                                4,  5,  5,  6,  6,  7,  7,  8,  8,         9,        9,
                                                                10, 10, 11, 11, 12, 12, 13, 13, OpInvalid, OpInvalid};

// The order in which a dynamic header sends the code lengths of the code-length alphabet:
// the ones most likely to be zero come last, so that the header can stop early.
inline constexpr std::array<std::uint8_t, 19> CodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};

// Every base is the previous base plus the span of its extra bits; the last length (258) is
// a symbol of its own with no extra bits.
constexpr bool BasesFollowExtras() {
    for (int i = 1; i < 28; ++i) {
        if (LengthBase[i] != LengthBase[i - 1] + (1 << LengthExtra[i - 1])) return false;
    }
    for (int i = 1; i < 30; ++i) {
        if (DistanceBase[i] != DistanceBase[i - 1] + (1 << DistanceExtra[i - 1])) return false;
    }
    return LengthBase[27] + (1 << LengthExtra[27]) - 1 == 258 &&
           DistanceBase[29] + (1 << DistanceExtra[29]) - 1 == 32768;
}
static_assert(BasesFollowExtras());
static_assert(LengthBase[28] == 258 && LengthExtra[28] == 0);

// Root widths asked of BuildHuffmanTable (it may clamp them to the code lengths).
inline constexpr std::int32_t FixedLiteralLookupBits = 7;
inline constexpr std::int32_t FixedDistanceLookupBits = 5;
inline constexpr std::int32_t CodeLengthLookupBits = 7;
inline constexpr std::int32_t LiteralLookupBits = 9;
inline constexpr std::int32_t DistanceLookupBits = 6;

// The fixed literal/length code of RFC 1951, 3.2.6, over all 288 symbols.
constexpr std::array<std::uint16_t, 288> MakeFixedLiteralLengths() {
    std::array<std::uint16_t, 288> lengths{};
    for (int symbol = 0; symbol < 288; ++symbol) {
        lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
    }
    return lengths;
}
inline constexpr std::array<std::uint16_t, 288> FixedLiteralLengths = MakeFixedLiteralLengths();

// The fixed distance code: 30 symbols of 5 bits, so the codes 30 and 31 stay placeholders.
inline constexpr int FixedDistanceCount = 30;

}  // namespace zip
