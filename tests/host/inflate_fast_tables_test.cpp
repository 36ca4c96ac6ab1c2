// The fast gear's packed tables must decode every bit pattern as the multi-level tables of
// BuildHuffmanTable do: the same symbol (literal, end of block, length or distance base, or
// invalid code), the same code length and the same count of extra bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "zip/unzip/huffman.h"
#include "zip/unzip/inflate_fast_tables.h"
#include "zip/unzip/inflate_tables.h"

namespace {

using zip::FastAlphabet;

// What a 15-bit pattern decodes to.
struct Decoded {
    // The default kind is Invalid with zero counts, so a decoder reports an invalid pattern by
    // returning a Decoded it has not filled in.
    enum Kind { Literal, EndOfBlock, Base, Invalid } kind = Invalid;
    std::uint32_t value = 0;  // literal or base
    std::uint32_t codeBits = 0;
    std::uint32_t extraBits = 0;
    // Compares all four fields, so both decoders must leave value, codeBits and extraBits at 0
    // wherever the kind gives them no meaning.
    bool operator==(const Decoded&) const = default;
};

// Indexes the root table with the lowest rootBits bits of pattern, then follows subtable links
// until an entry is a symbol or invalid. Bit 0 of pattern is the first bit of the code.
Decoded FromMultiLevel(const zip::HuffmanEntry* table, int rootBits, std::uint32_t pattern) {
    if (table == nullptr) return {};  // no code at all
    const zip::HuffmanEntry* e = &table[pattern & ((1u << rootBits) - 1)];
    std::uint32_t used = 0;
    while (e->Op > zip::OpLiteral && e->Op != zip::OpInvalid) {
        // The bits a link has used up must be skipped before the next table is indexed. After 9
        // used bits, a link of width 3 takes bits 9 to 11 of pattern as the next index.
        used += e->Bits;
        const int width = e->Op - zip::OpLiteral;
        e = &e->SubTable[(pattern >> used) & ((1u << width) - 1)];
    }
    Decoded d;
    // Bits used on the way to an invalid entry are not reported, because FromPacked reports none
    // either.
    if (e->Op == zip::OpInvalid) return d;
    d.codeBits = used + e->Bits;
    if (e->Op == zip::OpLiteral) {
        d.kind = Decoded::Literal;
        d.value = e->Value;
    } else if (e->Op == zip::OpEndOfBlock) {
        d.kind = Decoded::EndOfBlock;
    } else {
        d.kind = Decoded::Base;
        d.value = e->Value;
        // In a base entry Op is itself the number of extra bits.
        d.extraBits = e->Op;
    }
    return d;
}

// A packed entry holds its value or subtable offset from bit 16 up and its bit counts in the low
// half. At most one link is followed: a code resolves in the root table or in one subtable.
Decoded FromPacked(const std::uint32_t* table, int rootBits, FastAlphabet alphabet, std::uint32_t pattern) {
    const bool literals = alphabet == FastAlphabet::LiteralLength;
    const std::uint32_t exceptional = literals ? zip::FastExceptional : zip::FastDistanceExceptional;
    const std::uint32_t link = literals ? zip::FastLink : zip::FastDistanceLink;
    std::uint32_t entry = table[pattern & ((1u << rootBits) - 1)];
    std::uint32_t used = 0;
    if ((entry & exceptional) && (entry & link)) {
        used = entry & 0xFF;
        // The offset counts from the start of the whole table. A distance entry gives it the
        // entire upper half, so its flags must lie below bit 16; a literal/length entry is masked
        // to 12 bits.
        const std::uint32_t offset = literals ? (entry >> 16) & 0xFFF : entry >> 16;
        // The index width, bits 8 to 11, still comes from the link, since entry is replaced only
        // after the lookup. The counts in a subtable entry exclude the bits in `used`.
        entry = table[offset + ((pattern >> used) & ((1u << ((entry >> 8) & 0xF)) - 1))];
    }
    Decoded d;
    if (literals && (entry & zip::FastLiteral)) {
        d.kind = Decoded::Literal;
        d.value = (entry >> 16) & 0xFF;
        d.codeBits = used + (entry & 0xFF);
        return d;
    }
    // What is still exceptional here is read as end of block or, with d left at its defaults, as
    // an invalid code.
    if (entry & exceptional) {
        if (literals && (entry & zip::FastEndOfBlock)) {
            d.kind = Decoded::EndOfBlock;
            d.codeBits = used + (entry & 0xFF);
        }
        return d;
    }
    d.kind = Decoded::Base;
    d.value = literals ? (entry >> 16) & 0xFFF : entry >> 16;
    d.codeBits = used + ((entry >> 8) & 0xF);
    // The low byte counts code and extra bits together. With 18 there and 5 in bits 8 to 11, the
    // code has 5 bits and 13 extra bits follow.
    d.extraBits = (entry & 0xFF) - ((entry >> 8) & 0xF);
    return d;
}

// Random code lengths over `count` symbols: a complete prefix code made by splitting random
// leaves, optionally with leaves taken away (an incomplete code), given to random symbols.
std::vector<std::uint16_t> RandomLengths(std::mt19937& random, int count, int codes, bool complete) {
    // Splitting a leaf of depth d gives two of depth d + 1, which take up the same code space, so
    // the code stays complete: {0}, {1, 1}, {2, 1, 2}. `codes` must be at least 2, as a lone leaf
    // of depth 0 is no code.
    std::vector<int> leaves = {0};
    while (static_cast<int>(leaves.size()) < codes) {
        std::vector<std::size_t> splittable;
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            // Deflate codes have at most 15 bits, so a leaf at that depth is never split further.
            if (leaves[i] < 15) splittable.push_back(i);
        }
        const std::size_t i = splittable[random() % splittable.size()];
        const int depth = ++leaves[i];
        leaves.push_back(depth);
    }
    // Removes at least one leaf and at most half of them, so one or more codes remain: of 5
    // leaves, 1 or 2 go.
    if (!complete) leaves.resize(leaves.size() - 1 - random() % (leaves.size() / 2));
    std::vector<std::uint16_t> lengths(static_cast<std::size_t>(count), 0);
    std::vector<int> symbols(static_cast<std::size_t>(count));
    for (int s = 0; s < count; ++s) symbols[static_cast<std::size_t>(s)] = s;
    std::shuffle(symbols.begin(), symbols.end(), random);
    // Needs codes <= count, since each leaf takes a symbol of its own; symbols beyond the leaves
    // keep length 0, no code.
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        lengths[static_cast<std::size_t>(symbols[i])] = static_cast<std::uint16_t>(leaves[i]);
    }
    return lengths;
}

// Every 15-bit pattern through both tables of `lengths`; false when the packed table did not
// fit its room (FastLiteralCapacity or FastDistanceCapacity).
bool SameDecoding(const std::vector<std::uint16_t>& lengths, FastAlphabet alphabet) {
    const bool literals = alphabet == FastAlphabet::LiteralLength;
    zip::HuffmanEntry* table = nullptr;
    std::int32_t bits = literals ? zip::LiteralLookupBits : zip::DistanceLookupBits;
    const auto count = static_cast<std::uint16_t>(lengths.size());
    // Symbols from 257 on index the length tables, with 257 at index 0; distance symbols index
    // theirs directly, hence the 0.
    const zip::TableResult result = literals
                                        ? zip::BuildHuffmanTable(lengths.data(), count, 257, zip::LengthBase.data(),
                                                                 zip::LengthExtra.data(), table, bits)
                                        : zip::BuildHuffmanTable(lengths.data(), count, 0, zip::DistanceBase.data(),
                                                                 zip::DistanceExtra.data(), table, bits);
    EXPECT_TRUE(result == zip::TableComplete || result == zip::TableIncomplete);

    std::vector<std::uint32_t> packed(literals ? zip::FastLiteralCapacity : zip::FastDistanceCapacity);
    // The packed table chooses its own root width, which may differ from `bits`, so each decoder
    // is given the width of its own table. 0 means there is no usable table.
    const int rootBits =
        zip::BuildFastTable(lengths.data(), count, alphabet, packed.data(), static_cast<int>(packed.size()),
                            literals ? zip::FastLiteralRootBits : zip::FastDistanceRootBits);
    if (rootBits != 0) {
        // As no code is longer than 15 bits, these 32768 patterns show each code followed by every
        // possible rest.
        for (std::uint32_t pattern = 0; pattern < (1u << 15); ++pattern) {
            const Decoded expected = FromMultiLevel(table, bits, pattern);
            const Decoded actual = FromPacked(packed.data(), rootBits, alphabet, pattern);
            if (!(expected == actual)) {
                ADD_FAILURE() << "pattern " << pattern << ": kind " << actual.kind << " value " << actual.value
                              << " bits " << actual.codeBits << "+" << actual.extraBits << ", expected kind "
                              << expected.kind << " value " << expected.value << " bits " << expected.codeBits << "+"
                              << expected.extraBits;
                // One mismatch is enough; a broken table would otherwise report thousands. The
                // multi-level table is still freed below.
                break;
            }
        }
    }
    zip::FreeHuffmanTable(table);
    return rootBits != 0;
}

TEST(InflateFastTables, DecodeAsTheMultiLevelTables) {
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 random(1951);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int literalCodes = 2 + static_cast<int>(random() % 287);
        EXPECT_TRUE(SameDecoding(RandomLengths(random, 288, literalCodes, true), FastAlphabet::LiteralLength));
        // 2 to 32 codes, the range RandomLengths can serve. Only distance codes are also tried
        // incomplete, in the odd rounds.
        const int distanceCodes = 2 + static_cast<int>(random() % 31);
        EXPECT_TRUE(SameDecoding(RandomLengths(random, 32, distanceCodes, round % 2 == 0), FastAlphabet::Distance));
    }
    // The fixed codes, and the fixed tables built at compile time.
    const std::vector<std::uint16_t> fixed(zip::FixedLiteralLengths.begin(), zip::FixedLiteralLengths.end());
    EXPECT_TRUE(SameDecoding(fixed, FastAlphabet::LiteralLength));
    EXPECT_TRUE(SameDecoding(std::vector<std::uint16_t>(zip::FixedDistanceCount, 5), FastAlphabet::Distance));
    constexpr zip::FixedFastTables fixedTables = zip::MakeFixedFastTables();
    std::array<std::uint32_t, 512> built{};
    // 11 root bits are asked for, but the longest fixed code has 9, so the table shrinks to 2^9 =
    // 512 entries without subtables.
    ASSERT_EQ(zip::BuildFastTable(fixed.data(), 288, FastAlphabet::LiteralLength, built.data(), 512, 11), 9);
    EXPECT_TRUE(built == fixedTables.literals);
}

// The codes whose packed tables are the largest there are (see FastLiteralCapacity): each fits
// the room exactly, one entry less is refused. Code lengths by count: counts[n] codes of n bits.
TEST(InflateFastTables, LargestTablesFillTheRoomExactly) {
    struct Case {
        const char* what;
        FastAlphabet alphabet;
        int symbols;
        int capacity;
        int rootBits;
        // Index 0 stays 0. In the first case lengths 1 to 5 leave 1/32 of the code space, 1024
        // units of 1/32768; the long codes fill it as 103*8 + 1*4 + 17*2 + 162 = 1024.
        std::array<int, 16> counts;
    };
    const Case cases[] = {
        {"complete literal/length code",
         FastAlphabet::LiteralLength,
         288,
         zip::FastLiteralCapacity,
         zip::FastLiteralRootBits,
         {0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 103, 1, 17, 162}},
        {"complete distance code",
         FastAlphabet::Distance,
         32,
         402,
         zip::FastDistanceRootBits,
         {0, 1, 1, 1, 1, 1, 1, 0, 0, 3, 1, 17, 1, 1, 1, 2}},
        {"incomplete distance code",
         FastAlphabet::Distance,
         32,
         zip::FastDistanceCapacity,
         zip::FastDistanceRootBits,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 7, 1, 17, 1, 1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint16_t> lengths;
        for (std::uint16_t length = 1; length <= 15; ++length) {
            lengths.insert(lengths.end(), static_cast<std::size_t>(c.counts[length]), length);
        }
        // Guards the table above: a row of counts that does not add up to the whole alphabet ends
        // the test here.
        ASSERT_EQ(static_cast<int>(lengths.size()), c.symbols);
        std::vector<std::uint32_t> table(static_cast<std::size_t>(c.capacity));
        EXPECT_EQ(zip::BuildFastTable(lengths.data(), c.symbols, c.alphabet, table.data(), c.capacity, c.rootBits),
                  c.rootBits);
        // A table that does not fit is refused with 0 and not cut short.
        EXPECT_EQ(zip::BuildFastTable(lengths.data(), c.symbols, c.alphabet, table.data(), c.capacity - 1, c.rootBits),
                  0);
        // This builds with the full capacity of the alphabet, which for the complete distance code
        // need not be the 402 entries tried above.
        EXPECT_TRUE(SameDecoding(lengths, c.alphabet));
    }
}

TEST(InflateFastTables, EdgeSets) {
    // One distance code of one bit: the other bit value is invalid.
    std::vector<std::uint16_t> single(32, 0);
    // The one code is the bit 0, so even patterns give the base of symbol 4 and odd ones are
    // invalid.
    single[4] = 1;
    EXPECT_TRUE(SameDecoding(single, FastAlphabet::Distance));
    // No distance code at all: every pattern is invalid.
    EXPECT_TRUE(SameDecoding(std::vector<std::uint16_t>(32, 0), FastAlphabet::Distance));
    // Codes of every length up to 15 bits, and symbols 286, 287, 30, 31 with codes.
    std::vector<std::uint16_t> deep(288, 0);
    // Lengths 1 to 14 leave 1/16384 of the code space, just enough for the two 15-bit codes that
    // follow.
    for (int s = 0; s < 14; ++s) deep[static_cast<std::size_t>(s)] = static_cast<std::uint16_t>(s + 1);
    deep[286] = 15;
    deep[287] = 15;
    EXPECT_TRUE(SameDecoding(deep, FastAlphabet::LiteralLength));
    std::vector<std::uint16_t> deepDistances(32, 0);
    // Symbols 17 to 30 get lengths 1 to 14, so symbol 30 has a 14-bit code and 31 a 15-bit one.
    for (int s = 0; s < 14; ++s) deepDistances[static_cast<std::size_t>(s) + 17] = static_cast<std::uint16_t>(s + 1);
    deepDistances[0] = 15;
    deepDistances[31] = 15;
    EXPECT_TRUE(SameDecoding(deepDistances, FastAlphabet::Distance));
    // Over-subscribed lengths are refused.
    std::vector<std::uint16_t> over(32, 1);
    // 32 codes of one bit where only two fit. BuildFastTable is called directly because
    // SameDecoding expects lengths that BuildHuffmanTable accepts.
    std::array<std::uint32_t, zip::FastDistanceCapacity> table{};
    EXPECT_EQ(zip::BuildFastTable(over.data(), 32, FastAlphabet::Distance, table.data(), zip::FastDistanceCapacity, 8),
              0);
}

}  // namespace
