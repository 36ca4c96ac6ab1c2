// Builds multi-level decoding tables for canonical prefix codes (RFC 1951, 3.2.2).
//
// Format notes:
// - Codes are canonical: shorter codes first, equal lengths in increasing symbol order. The
//   stream sends a code's most significant bit first, while the bit reader delivers bits least
//   significant first, so a code indexes its table bit-reversed; `code` below is kept in that
//   reversed (reading) order throughout and stepped with a reversed increment.
// - An incomplete set (code space left over) is completed with placeholder codes of the longest
//   length that decode to OpInvalid, so that every table entry is defined.
// - Codes longer than a table's width continue in a sub-table reached through a link entry.
#include "zip/unzip/huffman.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace zip {

namespace {

constexpr int MaxCodeLength = 16;
constexpr int MaxSymbols = 288;
// Every level resolves at least one bit of a code of at most 16 bits.
constexpr int MaxLevels = MaxCodeLength;
// The header record keeps a table's entry count in 16 bits: a 16-bit-wide table (65536
// entries) has no representation, so no table may be wider than this.
constexpr int MaxTableBits = 15;

// The one place where table blocks are allocated and released.
// A block is a header record followed by the table's entries. The entries are left as the
// allocator gives them: the build writes every one of them (the placeholder codes complete the
// code space), so a zero fill would only cost time.
HuffmanEntry* AllocateBlock(unsigned entries) {
    void* block = TableBlocks.allocate((entries + 1) * sizeof(HuffmanEntry));
    if (block == nullptr) return nullptr;
    auto* header = static_cast<HuffmanEntry*>(block);
    *header = HuffmanEntry{0, 0, static_cast<std::uint16_t>(entries), nullptr};
    return header;
}

void ReleaseBlock(HuffmanEntry* header) { TableBlocks.release(header); }

}  // namespace

void FreeHuffmanTable(HuffmanEntry* table) {
    while (table != nullptr) {
        HuffmanEntry* header = table - 1;
        table = header->SubTable;
        ReleaseBlock(header);
    }
}

namespace {

// Counts the codes of each length (index 0: symbols without a code). False for a length above
// 16.
bool CountLengths(const std::uint16_t* lengths, unsigned count, std::array<unsigned, MaxCodeLength + 1>& counts) {
    for (unsigned symbol = 0; symbol < count; ++symbol) {
        if (lengths[symbol] > MaxCodeLength) return false;
        ++counts[lengths[symbol]];
    }
    return true;
}

// Walks the code space from the shortest to the longest length. Returns how many codes of the
// longest length the set leaves unused, or -1 for an over-subscribed set.
std::int32_t UnusedCodes(const std::array<unsigned, MaxCodeLength + 1>& counts, int shortest, int longest) {
    std::int32_t left = 1 << shortest;
    for (int length = shortest; length < longest; ++length) {
        left -= static_cast<std::int32_t>(counts[length]);
        if (left < 0) return -1;
        left *= 2;
    }
    left -= static_cast<std::int32_t>(counts[longest]);
    return left < 0 ? -1 : left;
}

// The symbols that have a code, sorted by code length, then by symbol; returns their number.
unsigned SortSymbols(const std::uint16_t* lengths, unsigned count,
                     const std::array<unsigned, MaxCodeLength + 1>& counts,
                     std::array<std::uint16_t, MaxSymbols>& sorted) {
    std::array<unsigned, MaxCodeLength + 2> offsets{};
    for (int length = 1; length <= MaxCodeLength; ++length) offsets[length + 1] = offsets[length] + counts[length];
    unsigned codedSymbols = 0;
    for (unsigned symbol = 0; symbol < count; ++symbol) {
        if (lengths[symbol] != 0) {
            sorted[offsets[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
            ++codedSymbols;
        }
    }
    return codedSymbols;
}

// The tables opened so far. Per level: the table's first entry, its width, and the low bits of
// the code (the prefix resolved by the levels above) for which it was opened.
struct TableLevels {
    std::array<HuffmanEntry*, MaxLevels> table{};
    std::array<int, MaxLevels> bits{};
    std::array<std::uint32_t, MaxLevels> prefix{};
    int level = -1;
    int consumed = 0;  // code bits resolved by the tables above the current one
    HuffmanEntry* root = nullptr;
    HuffmanEntry* chainTail = nullptr;  // the last table of the chain that FreeHuffmanTable walks
};

// Opens a table one level deeper for the code `code` of length `length`, `remaining` codes of
// that length (this one included) still to place, and links it from its parent's entry.
TableResult OpenSubTable(TableLevels& levels, std::uint32_t code, int length, unsigned remaining,
                         const std::array<unsigned, MaxCodeLength + 1>& counts, int longest, int rootBits,
                         unsigned eobLength) {
    if (levels.level >= 0) levels.consumed += levels.bits[levels.level];
    const int level = ++levels.level;
    const int consumed = levels.consumed;
    assert(level < MaxLevels);
    const int limit = std::min(longest - consumed, rootBits);
    int bits = length - consumed;
    // Widen the sub-table while the longer codes below this prefix fill the doubled size; a
    // table narrower than that would need extra levels.
    std::uint32_t slots = 1u << bits;
    if (slots > remaining + 1) {
        slots -= remaining + 1;
        ++bits;
        while (bits < limit) {
            slots *= 2;
            if (counts[consumed + bits] >= slots) break;
            slots -= counts[consumed + bits];
            ++bits;
        }
    }
    if (consumed < static_cast<int>(eobLength) && consumed + bits > static_cast<int>(eobLength)) {
        bits = static_cast<int>(eobLength) - consumed;
    }
    if (consumed == 0) bits = rootBits;
    if (bits > MaxTableBits) return TableBadLengths;

    HuffmanEntry* header = AllocateBlock(1u << bits);
    if (header == nullptr) return TableNoMemory;
    HuffmanEntry* newTable = header + 1;
    if (levels.chainTail == nullptr) {
        levels.root = newTable;
    } else {
        (levels.chainTail - 1)->SubTable = newTable;
    }
    levels.chainTail = newTable;
    levels.table[level] = newTable;
    levels.bits[level] = bits;
    levels.prefix[level] = code & ((1u << consumed) - 1);

    if (level > 0) {
        const int parentBits = levels.bits[level - 1];
        const std::uint32_t index = levels.prefix[level] >> (consumed - parentBits);
        HuffmanEntry& link = levels.table[level - 1][index];
        link.Op = static_cast<std::uint8_t>(16 + bits);
        link.Bits = static_cast<std::uint8_t>(parentBits);
        link.SubTable = newTable;
    }
    return TableComplete;
}

// Writes `leaf` at every index of the current table whose low bits are the code's remaining
// bits.
void FillLeaf(const TableLevels& levels, std::uint32_t code, int length, const HuffmanEntry& leaf) {
    HuffmanEntry* current = levels.table[levels.level];
    const std::uint32_t entries = 1u << levels.bits[levels.level];
    const std::uint32_t step = 1u << (length - levels.consumed);
    for (std::uint32_t index = code >> levels.consumed; index < entries; index += step) current[index] = leaf;
}

// The next code of the same length in reading order: a bit-reversed increment.
std::uint32_t NextCode(std::uint32_t code, int length) {
    std::uint32_t bit = 1u << (length - 1);
    while (code & bit) {
        code ^= bit;
        bit >>= 1;
    }
    return code | bit;
}

// What the code lengths make of the code space, before any table is built.
struct CodeSpace {
    std::array<unsigned, MaxCodeLength + 1> counts{};
    int shortest = 0;
    int longest = 0;
    int rootBits = 0;
    std::int32_t spare = 0;  // unused codes of the longest length
    bool noCodes = false;
};

// Everything BuildHuffmanTable decides before it allocates: TableBadLengths, TableComplete for
// a set without any code (`noCodes`), or the result of a set to build (TableComplete or
// TableIncomplete). `lookupBits` as BuildHuffmanTable leaves it.
TableResult MeasureCodeSpace(const std::uint16_t* lengths, std::uint16_t count, std::int32_t& lookupBits,
                             CodeSpace& space) {
    if (count > MaxSymbols || !CountLengths(lengths, count, space.counts)) {
        lookupBits = 0;
        return TableBadLengths;
    }
    int shortest = 1;
    while (shortest <= MaxCodeLength && space.counts[shortest] == 0) ++shortest;
    if (shortest > MaxCodeLength) {  // no symbol has a code
        space.noCodes = true;
        lookupBits = 0;
        return TableComplete;
    }
    int longest = MaxCodeLength;
    while (space.counts[longest] == 0) --longest;

    // The root is at least as wide as the shortest code and no wider than the longest.
    int rootBits = lookupBits;
    if (rootBits < shortest) rootBits = shortest;
    if (rootBits > longest) rootBits = longest;
    lookupBits = rootBits;
    if (rootBits > MaxTableBits) {
        // Only a set whose codes are all 16 bits long gets here; with at most 288 symbols such
        // a set is always incomplete, and no decoder accepts it.
        lookupBits = 0;
        return TableBadLengths;
    }
    space.shortest = shortest;
    space.longest = longest;
    space.rootBits = rootBits;
    space.spare = UnusedCodes(space.counts, shortest, longest);
    if (space.spare < 0) return TableBadLengths;  // over-subscribed
    return space.spare != 0 && longest != 1 ? TableIncomplete : TableComplete;
}

}  // namespace

TableResult CheckHuffmanLengths(const std::uint16_t* lengths, std::uint16_t count, std::int32_t& lookupBits,
                                std::int32_t& longest) {
    CodeSpace space;
    const TableResult result = MeasureCodeSpace(lengths, count, lookupBits, space);
    longest = space.longest;
    return result;
}

TableResult BuildHuffmanTable(const std::uint16_t* lengths, std::uint16_t count, std::uint16_t simpleCount,
                              const std::uint16_t* bases, const std::uint16_t* extras, HuffmanEntry*& table,
                              std::int32_t& lookupBits) {
    CodeSpace space;
    const TableResult measured = MeasureCodeSpace(lengths, count, lookupBits, space);
    // Every refusal clears `table` except an over-subscribed set's, which leaves it untouched.
    if (space.noCodes || (measured == TableBadLengths && space.spare >= 0)) table = nullptr;
    if (measured == TableBadLengths || space.noCodes) return measured;
    std::array<unsigned, MaxCodeLength + 1>& counts = space.counts;
    const int shortest = space.shortest;
    const int longest = space.longest;
    const int rootBits = space.rootBits;
    const std::int32_t spare = space.spare;

    // The end-of-block code (symbol 256, when there is one) never shares a sub-table with the
    // bits that follow it: a sub-table that would reach past its length is cut there.
    const unsigned eobLength = count > 256 ? lengths[256] : MaxCodeLength;

    // What the set leaves of the code space is filled with placeholder codes of the longest
    // length.
    counts[longest] += static_cast<unsigned>(spare);

    std::array<std::uint16_t, MaxSymbols> sorted{};
    const unsigned codedSymbols = SortSymbols(lengths, count, counts, sorted);

    TableLevels levels;
    table = nullptr;
    auto failWith = [&](TableResult result) {
        FreeHuffmanTable(levels.root);
        table = nullptr;
        return result;
    };

    std::uint32_t code = 0;  // in reading order: the code's first bit is bit 0
    unsigned nextSorted = 0;
    for (int length = shortest; length <= longest; ++length) {
        for (unsigned remaining = counts[length]; remaining > 0; --remaining) {
            while (length > levels.consumed + (levels.level < 0 ? 0 : levels.bits[levels.level])) {
                const TableResult opened =
                    OpenSubTable(levels, code, length, remaining, counts, longest, rootBits, eobLength);
                if (opened != TableComplete) return failWith(opened);
            }

            HuffmanEntry leaf{};
            leaf.Bits = static_cast<std::uint8_t>(length - levels.consumed);
            leaf.SubTable = nullptr;
            if (nextSorted >= codedSymbols) {
                leaf.Op = OpInvalid;  // placeholder for unused code space
            } else {
                const unsigned symbol = sorted[nextSorted++];
                if (symbol < simpleCount) {
                    leaf.Op = symbol < 256 ? OpLiteral : OpEndOfBlock;
                    leaf.Value = static_cast<std::uint16_t>(symbol);
                } else if (bases == nullptr || extras == nullptr) {
                    return failWith(TableBadLengths);
                } else {
                    leaf.Op = static_cast<std::uint8_t>(extras[symbol - simpleCount] & 0xFF);
                    leaf.Value = bases[symbol - simpleCount];
                }
            }
            FillLeaf(levels, code, length, leaf);
            code = NextCode(code, length);

            // Leave the tables whose prefix the code has moved past.
            while ((code & ((1u << levels.consumed) - 1)) != levels.prefix[levels.level]) {
                --levels.level;
                levels.consumed -= levels.bits[levels.level];
            }
        }
    }

    table = levels.root;
    return measured;
}

}  // namespace zip
