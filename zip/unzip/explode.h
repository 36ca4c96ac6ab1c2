// Explode (ZIP method 6): constant tables and the decoder's routines, exposed for tests.
#pragma once

#include <array>
#include <cstdint>

#include "zip/unzip/huffman.h"
#include "zip/unzip/results.h"

namespace zip {

using ImplodeTable = std::array<std::uint16_t, 64>;

constexpr ImplodeTable MakeImplodeTable(int step, int offset) {
    ImplodeTable table{};
    for (int i = 0; i < 64; ++i) table[i] = static_cast<std::uint16_t>(step * i + offset);
    return table;
}

// Copy-length bases per length symbol: 3..66 with a literal tree, 2..65 without.
inline constexpr ImplodeTable LengthBaseLit = MakeImplodeTable(1, 3);
inline constexpr ImplodeTable LengthBaseNoLit = MakeImplodeTable(1, 2);
// Distance bases per distance symbol; the low 7 (8K dictionary) or 6 (4K) distance bits come
// before the symbol in the stream.
inline constexpr ImplodeTable DistanceBase8K = MakeImplodeTable(128, 1);
inline constexpr ImplodeTable DistanceBase4K = MakeImplodeTable(64, 1);
// Extra bits per symbol, given to the table builder for both the length and the distance tree:
// only length symbol 63 is followed by an extra byte added to the length.
constexpr ImplodeTable MakeImplodeExtraBits() {
    ImplodeTable table{};
    table[63] = 8;
    return table;
}
inline constexpr ImplodeTable ImplodeExtraBits = MakeImplodeExtraBits();

static_assert(LengthBaseLit[0] == 3 && LengthBaseLit[63] == 66);
static_assert(LengthBaseNoLit[0] == 2 && LengthBaseNoLit[63] == 65);
static_assert(DistanceBase8K[63] + 127 == 8192 && DistanceBase4K[63] + 63 == 4096);
static_assert(ImplodeExtraBits[62] == 0 && ImplodeExtraBits[63] == 8);

// Fills lengths[0..count-1] from a tree description; ExtractBadArchive when the description
// over- or under-fills the count.
ExtractResult ReadTreeDescription(std::uint16_t* lengths, int count);

// The decoding loops of the four variants (literal tree or plain literals; 8K or 4K dictionary).
ExtractResult ExplodeLit8K(const HuffmanEntry* literalTable, const HuffmanEntry* lengthTable,
                 const HuffmanEntry* distanceTable, int literalWidth, int lengthWidth, int distanceWidth);
ExtractResult ExplodeLit4K(const HuffmanEntry* literalTable, const HuffmanEntry* lengthTable,
                 const HuffmanEntry* distanceTable, int literalWidth, int lengthWidth, int distanceWidth);
ExtractResult ExplodeNoLit8K(const HuffmanEntry* lengthTable, const HuffmanEntry* distanceTable, int lengthWidth,
                   int distanceWidth);
ExtractResult ExplodeNoLit4K(const HuffmanEntry* lengthTable, const HuffmanEntry* distanceTable, int lengthWidth,
                   int distanceWidth);

}  // namespace zip
