// The fast gear's decoding tables: the same canonical codes as the multi-level tables of
// huffman.h, packed into one 32-bit word per entry with a wider root (11 bits for literals and
// lengths, 8 for distances), so that nearly every symbol resolves with one look-up and its
// extra bits come out of the same word.
//
// A literal/length entry:
//   bits 0-7    bits to drop: the code's bits in this table level, plus a length's extra bits
//   bits 8-11   the code's bits in this table level (a link: the sub-table's width)
//   bits 16-27  the literal, the length's base, or a link's sub-table offset
//   bit 28      end of block          (with bit 30)
//   bit 29      link to a sub-table   (with bit 30)
//   bit 30      not a literal or length: end of block, link, or invalid code (bit 30 alone)
//   bit 31      literal
// A distance entry: bits 0-11 as above, bits 16-31 the distance's base or a link's offset,
// bit 14 link, bit 15 link or invalid code.
//
// Root and sub-table entries are indexed by the next bits in reading order (the first bit of a
// code is bit 0 of the index). Sub-tables hang off the root only: root + sub-table width covers
// the longest code (15 bits).
#pragma once

#include <array>
#include <cstdint>

#include "zip/unzip/inflate_tables.h"

namespace zip {

inline constexpr std::uint32_t FastLiteral = 1u << 31;
inline constexpr std::uint32_t FastExceptional = 1u << 30;
inline constexpr std::uint32_t FastLink = 1u << 29;
inline constexpr std::uint32_t FastEndOfBlock = 1u << 28;
inline constexpr std::uint32_t FastDistanceExceptional = 1u << 15;
inline constexpr std::uint32_t FastDistanceLink = 1u << 14;

// The fields of an entry, as the fast loop reads them. The bits to drop (bits 0-7) are not read
// on their own: the block bit reader drops a whole entry (block_bits.h).
// A literal/length or distance entry: its code's bits in this table level, or a link's width.
[[gnu::always_inline]] constexpr std::uint32_t EntryCodeBits(std::uint32_t entry) { return (entry >> 8) & 0xF; }
// The bits to drop: the code's bits in this table level plus the extra bits that follow.
[[gnu::always_inline]] constexpr std::uint32_t EntryDropBits(std::uint32_t entry) { return entry & 0xFF; }
// A literal entry: the literal.
[[gnu::always_inline]] constexpr std::uint8_t EntryLiteral(std::uint32_t entry) {
    return static_cast<std::uint8_t>(entry >> 16);
}
// A length entry: the length's base; a literal/length link: the sub-table's offset.
[[gnu::always_inline]] constexpr std::uint32_t EntryLengthValue(std::uint32_t entry) { return (entry >> 16) & 0xFFF; }
// A distance entry: the distance's base; a distance link: the sub-table's offset.
[[gnu::always_inline]] constexpr std::uint32_t EntryDistanceValue(std::uint32_t entry) { return entry >> 16; }

inline constexpr int FastLiteralRootBits = 11;
inline constexpr int FastDistanceRootBits = 8;
// Room for the root and its sub-tables: the largest tables of the code sets a dynamic block can
// bring. A sub-table is as wide as the longest code below its root entry (or, in the one
// partly used root entry of an incomplete code, as the longest code of all), and codes come in
// canonical order, so the largest tables belong to codes that open as many root entries as
// their symbols allow, each with one code as long as the others below it permit. Worked out
// over every such code, the largest are 2342 entries for a complete literal/length code of up
// to 288 symbols (the only kind accepted) and 534 for a distance code of up to 32 symbols (402
// when complete); the codes that need them are in inflate_fast_tables_test.cpp. BuildFastTable
// still checks every sub-table against the room, and a code set that did not fit would be
// decoded by the refilling step alone.
inline constexpr int FastLiteralCapacity = 2342;
inline constexpr int FastDistanceCapacity = 534;

enum class FastAlphabet { LiteralLength, Distance };

namespace fast_tables_detail {

constexpr std::array<std::uint8_t, 256> MakeReversedBytes() {
    std::array<std::uint8_t, 256> reversed{};
    for (int byte = 0; byte < 256; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            if (byte & (1 << bit)) reversed[byte] = static_cast<std::uint8_t>(reversed[byte] | 0x80 >> bit);
        }
    }
    return reversed;
}
inline constexpr std::array<std::uint8_t, 256> ReversedBytes = MakeReversedBytes();

// The low `length` bits of `code` (length 1..15) in reverse order.
constexpr std::uint32_t ReverseBits(std::uint32_t code, int length) {
    const std::uint32_t reversed16 = std::uint32_t{ReversedBytes[code & 0xFF]} << 8 | ReversedBytes[(code >> 8) & 0xFF];
    return reversed16 >> (16 - length);
}
static_assert(ReverseBits(0b110, 3) == 0b011 && ReverseBits(1, 15) == 0x4000);

// The entry of `symbol`, whose code has `codeBits` bits in the table level that holds it.
constexpr std::uint32_t SymbolEntry(FastAlphabet alphabet, int symbol, std::uint32_t codeBits) {
    if (alphabet == FastAlphabet::LiteralLength) {
        if (symbol < 256) return FastLiteral | static_cast<std::uint32_t>(symbol) << 16 | codeBits;
        if (symbol == 256) return FastExceptional | FastEndOfBlock | codeBits;
        const int index = symbol - 257;
        if (LengthExtra[index] == OpInvalid) return FastExceptional | codeBits;  // symbols 286, 287
        return std::uint32_t{LengthBase[index]} << 16 | codeBits << 8 | (codeBits + LengthExtra[index]);
    }
    if (DistanceExtra[symbol] == OpInvalid) return FastDistanceExceptional | codeBits;  // symbols 30, 31
    return std::uint32_t{DistanceBase[symbol]} << 16 | codeBits << 8 | (codeBits + DistanceExtra[symbol]);
}

constexpr std::uint32_t InvalidEntry(FastAlphabet alphabet, std::uint32_t codeBits) {
    return (alphabet == FastAlphabet::LiteralLength ? FastExceptional : FastDistanceExceptional) | codeBits;
}

constexpr std::uint32_t LinkEntry(FastAlphabet alphabet, int offset, int width, int rootBits) {
    const std::uint32_t fields = static_cast<std::uint32_t>(offset) << 16 | static_cast<std::uint32_t>(width) << 8 |
                                 static_cast<std::uint32_t>(rootBits);
    return alphabet == FastAlphabet::LiteralLength ? FastExceptional | FastLink | fields
                                                   : FastDistanceExceptional | FastDistanceLink | fields;
}

}  // namespace fast_tables_detail

// Builds the packed table of `count` code lengths (0..15) into table[0..capacity-1]; returns
// the root width used (the longest code, at most `maxRootBits`, at least 1), or 0 when the
// lengths are over-subscribed or the tables would not fit. The caller has already accepted the
// lengths (BuildHuffmanTable); an incomplete set leaves its unused codes invalid, and a set
// without any code gives a root of two invalid entries.
constexpr int BuildFastTable(const std::uint16_t* lengths, int count, FastAlphabet alphabet, std::uint32_t* table,
                             int capacity, int maxRootBits) {
    using namespace fast_tables_detail;
    constexpr int MaxLength = 15;
    int lengthCount[MaxLength + 1] = {};
    int longest = 0;
    for (int symbol = 0; symbol < count; ++symbol) {
        if (lengths[symbol] > MaxLength) return 0;
        ++lengthCount[lengths[symbol]];
        if (lengths[symbol] > longest) longest = lengths[symbol];
    }
    // Kraft's sum in units of the longest possible code: over-subscribed or incomplete?
    int unused = 1;
    for (int length = 1; length <= MaxLength; ++length) {
        unused = unused * 2 - lengthCount[length];
        if (unused < 0) return 0;
    }
    const int rootBits = longest == 0 ? 1 : (longest < maxRootBits ? longest : maxRootBits);
    const int rootSize = 1 << rootBits;
    if (rootSize > capacity || count > 288) return 0;

    // Symbols in canonical order: by code length, then by symbol.
    int sorted[288] = {};
    {
        int next[MaxLength + 1] = {};
        for (int length = 2; length <= MaxLength; ++length) next[length] = next[length - 1] + lengthCount[length - 1];
        for (int symbol = 0; symbol < count; ++symbol) {
            if (lengths[symbol] != 0) sorted[next[lengths[symbol]]++] = symbol;
        }
    }

    // The root grows one bit at a time: the entries of the codes up to `length` bits fill a
    // table of 2^length entries, each code at the index of its bits; doubling the table repeats
    // every entry for both values of the next bit, which the shorter codes do not look at. The
    // code space no code takes stays invalid.
    table[0] = InvalidEntry(alphabet, 0);
    std::uint32_t code = 0;  // the canonical code, most significant bit first
    int placed = 0;
    for (int length = 1; length <= rootBits; ++length) {
        const int size = 1 << (length - 1);
        for (int i = 0; i < size; ++i) table[size + i] = table[i];
        for (int n = 0; n < lengthCount[length]; ++n, ++code) {
            table[ReverseBits(code, length)] =
                SymbolEntry(alphabet, sorted[placed++], static_cast<std::uint32_t>(length));
        }
        code <<= 1;
    }

    // Longer codes go to sub-tables below the root entry of their first rootBits bits.
    int remaining[MaxLength + 1] = {};  // codes of each length not placed yet
    for (int length = rootBits + 1; length <= MaxLength; ++length) remaining[length] = lengthCount[length];
    int used = rootSize;
    int currentPrefix = -1;  // the root index of the current sub-table
    int subOffset = 0;
    int subWidth = 0;
    for (int length = rootBits + 1; length <= longest; ++length) {
        for (int n = 0; n < lengthCount[length]; ++n, ++code) {
            const std::uint32_t reversed = ReverseBits(code, length);
            const int prefix = static_cast<int>(reversed & static_cast<std::uint32_t>(rootSize - 1));
            if (prefix != currentPrefix) {
                // A new sub-table: wide enough for the codes that share this prefix, found by
                // walking down the lengths until they fill the prefix's code space.
                int width = length - rootBits;
                int left = 1 << width;
                while (width + rootBits < longest) {
                    left -= remaining[width + rootBits];
                    if (left <= 0) break;
                    ++width;
                    left <<= 1;
                }
                if (used + (1 << width) > capacity) return 0;
                subOffset = used;
                subWidth = width;
                used += 1 << width;
                currentPrefix = prefix;
                for (int i = 0; i < (1 << width); ++i) table[subOffset + i] = InvalidEntry(alphabet, 0);
                table[prefix] = LinkEntry(alphabet, subOffset, width, rootBits);
            }
            const std::uint32_t entry =
                SymbolEntry(alphabet, sorted[placed++], static_cast<std::uint32_t>(length - rootBits));
            for (std::uint32_t i = reversed >> rootBits; i < (1u << subWidth); i += 1u << (length - rootBits)) {
                table[subOffset + static_cast<int>(i)] = entry;
            }
            --remaining[length];
        }
        code <<= 1;
    }
    return rootBits;
}

// The packed tables of the fixed codes (RFC 1951, 3.2.6), built at compile time.
struct FixedFastTables {
    std::array<std::uint32_t, 1 << 9> literals{};
    std::array<std::uint32_t, 1 << 5> distances{};
    int literalBits = 0;
    int distanceBits = 0;
};

constexpr FixedFastTables MakeFixedFastTables() {
    FixedFastTables t;
    t.literalBits = BuildFastTable(FixedLiteralLengths.data(), 288, FastAlphabet::LiteralLength, t.literals.data(),
                                   static_cast<int>(t.literals.size()), FastLiteralRootBits);
    std::uint16_t distanceLengths[FixedDistanceCount] = {};
    for (auto& length : distanceLengths) length = 5;
    t.distanceBits = BuildFastTable(distanceLengths, FixedDistanceCount, FastAlphabet::Distance, t.distances.data(),
                                    static_cast<int>(t.distances.size()), FastDistanceRootBits);
    return t;
}

}  // namespace zip
