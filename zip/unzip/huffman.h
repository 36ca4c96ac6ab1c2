// Multi-level Huffman decoding tables for canonical prefix codes (RFC 1951, 3.2.2), indexed by
// the code's bits in reading order (the first bit of a code is bit 0 of the index). Used by
// Inflate and Explode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zip/unzip/streams.h"
#include "zip/unzip/table_blocks.h"

namespace zip {

// Op: 0..14 leaf of a non-simple symbol with Op extra bits; 15 simple symbol >= 256 (end of
// block); 16 simple symbol < 256 (a literal); 17..32 link to SubTable, indexed by the next
// Op - 16 bits; 99 no symbol (invalid code).
struct HuffmanEntry {
    std::uint8_t Op;
    std::uint8_t Bits;    // bits to drop: a leaf's remaining code length, a link's table width
    std::uint16_t Value;  // the symbol, or its base value
    HuffmanEntry* SubTable;
};

inline constexpr std::uint8_t OpEndOfBlock = 15;
inline constexpr std::uint8_t OpLiteral = 16;
inline constexpr std::uint8_t OpInvalid = 99;

enum class TableResult : int {
    TableComplete = 0,
    TableIncomplete = 1,  // usable, but unused codes decode to OpInvalid; free it either way
    TableBadLengths = 2,  // nothing stays allocated
    TableNoMemory = 3,    // nothing stays allocated
};
using enum TableResult;

// lengths[0..count-1] are code lengths 0..16; symbols below simpleCount are simple (the leaf
// holds the symbol), others take Value from bases and Op from the low byte of extras.
// lookupBits: in, the wanted root width; out, the width used (clamped to the code lengths).
// count above 288, a length above 16, an over-subscribed set, a non-simple symbol without
// bases or extras, and a root that would be 16 bits wide give TableBadLengths. (With the widths
// the decoders ask for, a 16-bit root means every code is 16 bits long: always an incomplete
// set, which no caller accepts; its 65536 entries would not fit the header's 16-bit count.)
TableResult BuildHuffmanTable(const std::uint16_t* lengths, std::uint16_t count, std::uint16_t simpleCount,
                              const std::uint16_t* bases, const std::uint16_t* extras, HuffmanEntry*& table,
                              std::int32_t& lookupBits);

// What BuildHuffmanTable would return for these lengths, short of running out of memory, and in
// `lookupBits` the root width it would use, without building anything. `longest`: the longest
// code's length (0 when there is none, or when the lengths are refused before it is known).
TableResult CheckHuffmanLengths(const std::uint16_t* lengths, std::uint16_t count, std::int32_t& lookupBits,
                                std::int32_t& longest);

// One symbol through the multi-level tables, read with `bits` (PlainBits or BlockBits,
// block_bits.h): the root entry of the next `rootBits` bits, then a link's sub-table per level,
// each leaf's remaining bits dropped. `Inverted` for Explode's Shannon-Fano codes, whose tables
// are indexed with the complement of the bits. nullptr for an unused code or a meaningless
// symbol.
template <bool Inverted, typename Bits>
[[gnu::always_inline]] inline const HuffmanEntry* DecodeSymbol(const HuffmanEntry* table, std::uint32_t rootBits,
                                                               Bits& bits) {
    const auto index = [&bits](std::uint32_t width) {
        return (Inverted ? ~bits.Bits() : bits.Bits()) & BitMasks[width];
    };
    bits.Need(rootBits);
    const HuffmanEntry* e = &table[index(rootBits)];
    while (e->Op > OpLiteral) {
        if (e->Op == OpInvalid) return nullptr;
        bits.Drop(e->Bits);
        const std::uint32_t width = e->Op - OpLiteral;
        bits.Need(width);
        e = &e->SubTable[index(width)];
    }
    bits.Drop(e->Bits);
    return e;
}

// Releases the root and every table chained behind it; nullptr does nothing.
void FreeHuffmanTable(HuffmanEntry* table);

}  // namespace zip
