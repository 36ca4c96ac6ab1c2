// The table builder: table shapes of the fixed Deflate sets, placeholder codes, root clamping,
// the end-of-block cut, failures with nothing left allocated, and a randomized check that every
// code of many length sets decodes to its symbol through the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "tests/support/canonical_codes.h"
#include "zip/unzip/huffman.h"
#include "zip/unzip/inflate_tables.h"

namespace {

using test_support::CanonicalCodes;
using zip::BuildHuffmanTable;
using zip::FreeHuffmanTable;
using zip::HuffmanEntry;

// Counts live table blocks, can make the n-th allocation fail, and fills new blocks with
// zeros, which no entry the build writes has (every entry drops at least one bit).
struct CountingAllocator {
    static inline int alive = 0;
    static inline int allocations = 0;
    static inline int failAt = -1;  // 0-based allocation that fails; -1 = none

    static void* Allocate(std::size_t size) {
        if (allocations++ == failAt) return nullptr;
        ++alive;
        return std::calloc(1, size);
    }
    static void Release(void* block) {
        --alive;
        std::free(block);
    }
};

class HuffmanTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = zip::TableBlocks;
        zip::TableBlocks = {CountingAllocator::Allocate, CountingAllocator::Release};
        CountingAllocator::alive = 0;
        CountingAllocator::allocations = 0;
        CountingAllocator::failAt = -1;
    }
    void TearDown() override {
        FreeHuffmanTable(table_);
        EXPECT_EQ(CountingAllocator::alive, 0) << "table blocks leaked";
        zip::TableBlocks = saved_;
    }

    zip::TableResult Build(const std::vector<std::uint16_t>& lengths, std::uint16_t simpleCount,
                           const std::uint16_t* bases, const std::uint16_t* extras, std::int32_t wantedBits) {
        bits_ = wantedBits;
        const zip::TableResult result = BuildHuffmanTable(lengths.data(), static_cast<std::uint16_t>(lengths.size()),
                                                          simpleCount, bases, extras, table_, bits_);
        if (result != zip::TableComplete && result != zip::TableIncomplete) table_ = nullptr;  // neither used nor freed
        return result;
    }

    HuffmanEntry* table_ = nullptr;
    std::int32_t bits_ = 0;
    zip::TableBlockAllocator saved_{};
};

// Follows the decoders' procedure over a bit string in reading order (first bit in bit 0).
struct Walked {
    const HuffmanEntry* leaf;
    int bits;  // bits dropped, the leaf's included
};

Walked Walk(const HuffmanEntry* root, int rootBits, std::uint32_t stream) {
    int used = 0;
    const HuffmanEntry* entry = &root[stream & ((1u << rootBits) - 1)];
    while (entry->Op > 16 && entry->Op != zip::OpInvalid) {
        used += entry->Bits;
        stream >>= entry->Bits;
        const int n = entry->Op - 16;
        entry = &entry->SubTable[stream & ((1u << n) - 1)];
    }
    return {entry, used + entry->Bits};
}

struct Block {
    const HuffmanEntry* entries;
    unsigned size;
};

std::vector<Block> Chain(const HuffmanEntry* root) {
    std::vector<Block> blocks;
    for (const HuffmanEntry* t = root; t != nullptr; t = (t - 1)->SubTable) blocks.push_back({t, (t - 1)->Value});
    return blocks;
}

// Every entry of every table is a leaf or a link: none is left as the allocator gave it.
void ExpectAllEntriesFilled(const HuffmanEntry* root) {
    for (const Block& block : Chain(root)) {
        for (unsigned i = 0; i < block.size; ++i) {
            const HuffmanEntry& e = block.entries[i];
            EXPECT_GE(e.Bits, 1) << "entry " << i << " was never filled";
            if (e.Op > 16 && e.Op != zip::OpInvalid) {
                EXPECT_NE(e.SubTable, nullptr);
            }
        }
    }
}

std::vector<std::uint16_t> FixedLiteralLengths() {
    return {zip::FixedLiteralLengths.begin(), zip::FixedLiteralLengths.end()};
}

TEST_F(HuffmanTest, EmptySetHasNoTable) {
    table_ = reinterpret_cast<HuffmanEntry*>(this);  // must be overwritten
    EXPECT_EQ(Build(std::vector<std::uint16_t>(19, 0), 19, nullptr, nullptr, 7), zip::TableComplete);
    EXPECT_EQ(table_, nullptr);
    EXPECT_EQ(bits_, 0);
    FreeHuffmanTable(nullptr);
    EXPECT_EQ(CountingAllocator::allocations, 0);
}

TEST_F(HuffmanTest, SingleOneBitCodeIsCompleteWithAPlaceholder) {
    std::vector<std::uint16_t> lengths(19, 0);
    lengths[0] = 1;
    ASSERT_EQ(Build(lengths, 19, nullptr, nullptr, 7), zip::TableComplete);
    EXPECT_EQ(bits_, 1);
    EXPECT_EQ(table_[0].Op, zip::OpLiteral);
    EXPECT_EQ(table_[0].Value, 0);
    EXPECT_EQ(table_[0].Bits, 1);
    EXPECT_EQ(table_[1].Op, zip::OpInvalid);
    EXPECT_EQ((table_ - 1)->Value, 2);
}

TEST_F(HuffmanTest, SingleDistanceCodeTakesItsBaseAndExtraBits) {
    std::vector<std::uint16_t> lengths(10, 0);
    lengths[3] = 1;
    ASSERT_EQ(Build(lengths, 0, zip::DistanceBase.data(), zip::DistanceExtra.data(), 6), zip::TableComplete);
    EXPECT_EQ(bits_, 1);
    EXPECT_EQ(table_[0].Value, zip::DistanceBase[3]);
    EXPECT_EQ(table_[0].Op, zip::DistanceExtra[3]);
    EXPECT_EQ(table_[1].Op, zip::OpInvalid);
}

TEST_F(HuffmanTest, FixedDistanceSetIsIncompleteWithTwoPlaceholders) {
    ASSERT_EQ(Build(std::vector<std::uint16_t>(30, 5), 0, zip::DistanceBase.data(), zip::DistanceExtra.data(), 5),
              zip::TableIncomplete);
    ASSERT_EQ(bits_, 5);
    const auto codes = CanonicalCodes(std::vector<std::uint16_t>(32, 5));
    for (int symbol = 0; symbol < 32; ++symbol) {
        const HuffmanEntry& leaf = table_[codes[symbol].reading];
        EXPECT_EQ(leaf.Bits, 5);
        if (symbol < 30) {
            EXPECT_EQ(leaf.Op, zip::DistanceExtra[symbol]) << symbol;
            EXPECT_EQ(leaf.Value, zip::DistanceBase[symbol]) << symbol;
        } else {
            EXPECT_EQ(leaf.Op, zip::OpInvalid) << symbol;
        }
    }
    EXPECT_EQ(Chain(table_).size(), 1u);
}

TEST_F(HuffmanTest, FixedLiteralLengthSetShape) {
    ASSERT_EQ(Build(FixedLiteralLengths(), 257, zip::LengthBase.data(), zip::LengthExtra.data(), 7),
              zip::TableComplete);
    ASSERT_EQ(bits_, 7);
    const auto blocks = Chain(table_);
    ASSERT_EQ(blocks.size(), 1u + 76u + 28u);
    EXPECT_EQ(blocks[0].size, 128u);
    int sevenBitLeaves = 0;
    for (unsigned i = 0; i < 128; ++i) {
        if (table_[i].Op <= 16) ++sevenBitLeaves;
    }
    EXPECT_EQ(sevenBitLeaves, 24);
    EXPECT_EQ(std::count_if(blocks.begin() + 1, blocks.end(), [](const Block& b) { return b.size == 2; }), 76);
    EXPECT_EQ(std::count_if(blocks.begin() + 1, blocks.end(), [](const Block& b) { return b.size == 4; }), 28);

    const auto lengths = FixedLiteralLengths();
    const auto codes = CanonicalCodes(lengths);
    for (int symbol = 0; symbol < 288; ++symbol) {
        const Walked w = Walk(table_, bits_, codes[symbol].reading);
        EXPECT_EQ(w.bits, lengths[symbol]) << symbol;
        if (symbol < 256) {
            EXPECT_EQ(w.leaf->Op, zip::OpLiteral);
            EXPECT_EQ(w.leaf->Value, symbol);
        } else if (symbol == 256) {
            EXPECT_EQ(w.leaf->Op, zip::OpEndOfBlock);
        } else if (symbol >= 286) {
            EXPECT_EQ(w.leaf->Op, zip::OpInvalid) << symbol;
        } else {
            EXPECT_EQ(w.leaf->Op, zip::LengthExtra[symbol - 257]) << symbol;
            EXPECT_EQ(w.leaf->Value, zip::LengthBase[symbol - 257]) << symbol;
        }
    }
}

TEST_F(HuffmanTest, SimpleSymbolsBelow256AreLiterals) {
    std::vector<std::uint16_t> lengths(256, 8);
    ASSERT_EQ(Build(lengths, 256, nullptr, nullptr, 9), zip::TableComplete);
    EXPECT_EQ(bits_, 8);
    for (unsigned i = 0; i < 256; ++i) EXPECT_EQ(table_[i].Op, zip::OpLiteral);
}

TEST_F(HuffmanTest, RootWidthIsClampedToTheCodeLengths) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> lengths;
        std::int32_t wanted;
        std::int32_t root;
    };
    std::vector<std::uint16_t> upTo7(128, 7);                     // complete: 128 codes of 7 bits
    std::vector<std::uint16_t> from9(512, 9);                     // complete: 512 codes of 9 bits
    std::vector<std::uint16_t> mixed = {1, 2, 3, 4, 5, 6, 7, 7};  // complete, 1..7 bits
    const Case cases[] = {
        {"longest code 7, 9 wanted", upTo7, 9, 7},
        {"shortest code 9, 7 wanted", std::vector<std::uint16_t>(from9.begin(), from9.begin() + 288), 7, 9},
        {"within the lengths", mixed, 4, 4},
        {"nothing wanted", mixed, 0, 1},
    };
    for (const Case& c : cases) {
        FreeHuffmanTable(table_);
        table_ = nullptr;
        Build(c.lengths, static_cast<std::uint16_t>(c.lengths.size()), nullptr, nullptr, c.wanted);
        ASSERT_NE(table_, nullptr) << c.name;
        EXPECT_EQ(bits_, c.root) << c.name;
        EXPECT_EQ((table_ - 1)->Value, 1u << c.root) << c.name;
    }
}

// No sub-table reaches past the length of the end-of-block code from a point before it, so
// decoding the end of a block never asks for bits beyond that code's sub-table.
TEST_F(HuffmanTest, SubTablesAreCutAtTheEndOfBlockLength) {
    // A complete set with the end-of-block code at 9 bits and longer codes after it: 8 codes of
    // 7 bits, 224 of 8, 17 of 9 (symbol 256 among them), 29 of 10 and 2 of 11. The sub-table of
    // the last 9-bit code would widen to 3 bits for the 10-bit codes without the cut.
    std::vector<std::uint16_t> lengths(280, 0);
    for (int s = 0; s < 8; ++s) lengths[s] = 7;
    for (int s = 8; s < 232; ++s) lengths[s] = 8;
    for (int s = 232; s < 248; ++s) lengths[s] = 9;
    lengths[256] = 9;
    for (int s = 248; s < 256; ++s) lengths[s] = 10;
    for (int s = 257; s < 278; ++s) lengths[s] = 10;
    lengths[278] = lengths[279] = 11;
    ASSERT_EQ(Build(lengths, 257, zip::LengthBase.data(), zip::LengthExtra.data(), 7), zip::TableComplete);
    ASSERT_EQ(bits_, 7);
    for (unsigned i = 0; i < 128; ++i) {
        if (table_[i].Op > 16) {
            EXPECT_LE(table_[i].Op - 16, 9 - 7) << "link at " << i;
        }
    }
    const auto codes = CanonicalCodes(lengths);
    for (int symbol = 0; symbol < 280; ++symbol) {
        EXPECT_EQ(Walk(table_, bits_, codes[symbol].reading).bits, lengths[symbol]) << symbol;
    }
}

TEST_F(HuffmanTest, BadLengthSets) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> lengths;
        std::uint16_t simpleCount;
        bool tableCleared;  // false: the table variable stays untouched
    };
    std::vector<std::uint16_t> all16(288, 16);
    const Case cases[] = {
        {"three codes of 1 bit", {1, 1, 1}, 3, false},
        {"over-subscribed at the longest length", {1, 2, 2, 2}, 4, false},
        {"a length of 17", {1, 17, 1}, 3, true},
        {"every code 16 bits: a 16-bit root", all16, 288, true},
        {"non-simple symbol without bases", {1, 1}, 1, true},
    };
    for (const Case& c : cases) {
        HuffmanEntry sentinel{};
        HuffmanEntry* table = &sentinel;
        std::int32_t bits = 7;
        EXPECT_EQ(BuildHuffmanTable(c.lengths.data(), static_cast<std::uint16_t>(c.lengths.size()), c.simpleCount,
                                    nullptr, nullptr, table, bits),
                  zip::TableBadLengths)
            << c.name;
        if (c.tableCleared) {
            EXPECT_EQ(table, nullptr) << c.name;
        } else {
            EXPECT_EQ(table, &sentinel) << c.name;
        }
        EXPECT_EQ(CountingAllocator::alive, 0) << c.name;
    }
}

TEST_F(HuffmanTest, OutOfMemoryAtAnyBlockLeavesNothingAllocated) {
    const auto lengths = FixedLiteralLengths();  // 105 blocks
    for (int failAt : {0, 1, 50, 104}) {
        CountingAllocator::allocations = 0;
        CountingAllocator::failAt = failAt;
        HuffmanEntry* table = nullptr;
        std::int32_t bits = 7;
        EXPECT_EQ(
            BuildHuffmanTable(lengths.data(), 288, 257, zip::LengthBase.data(), zip::LengthExtra.data(), table, bits),
            zip::TableNoMemory)
            << failAt;
        EXPECT_EQ(CountingAllocator::alive, 0) << failAt;
    }
}

// Random length sets: complete ones made by splitting leaves of a code tree, incomplete ones by
// leaving some leaves unused. Every symbol's canonical code must decode to that symbol with
// exactly its length, and every unused code to OpInvalid.
TEST_F(HuffmanTest, RandomSetsDecodeEverySymbol) {
    std::mt19937 random(20240601);
    for (int round = 0; round < 400; ++round) {
        const int count = std::uniform_int_distribution<int>(2, 288)(random);
        const int maxLength = std::uniform_int_distribution<int>(1, 15)(random);
        const int leaves = std::uniform_int_distribution<int>(2, std::min(count, 1 << std::min(maxLength, 9)))(random);
        // Grow a complete tree of `leaves` leaves no deeper than maxLength.
        std::vector<int> depths = {0};
        while (static_cast<int>(depths.size()) < leaves) {
            std::vector<std::size_t> splittable;
            for (std::size_t i = 0; i < depths.size(); ++i) {
                if (depths[i] < maxLength) splittable.push_back(i);
            }
            if (splittable.empty()) break;
            const std::size_t i = splittable[random() % splittable.size()];
            ++depths[i];
            depths.push_back(depths[i]);
        }
        const bool incomplete = round % 3 == 0 && depths.size() > 2;
        if (incomplete) depths.erase(depths.begin() + static_cast<long>(random() % depths.size()));

        std::vector<int> symbols(count);
        for (int s = 0; s < count; ++s) symbols[s] = s;
        std::shuffle(symbols.begin(), symbols.end(), random);
        std::vector<std::uint16_t> lengths(count, 0);
        for (std::size_t i = 0; i < depths.size(); ++i) lengths[symbols[i]] = static_cast<std::uint16_t>(depths[i]);

        const int longest = *std::max_element(depths.begin(), depths.end());
        const int simpleCount = count / 2;
        // bases and extras are indexed from simpleCount; extras carry a high byte to ignore.
        std::vector<std::uint16_t> bases(count - simpleCount), extras(count - simpleCount);
        for (int i = 0; i < count - simpleCount; ++i) {
            bases[i] = static_cast<std::uint16_t>(1000 + i);
            extras[i] = static_cast<std::uint16_t>(0x700 + i % 14);
        }
        const std::int32_t wanted = std::uniform_int_distribution<int>(1, 10)(random);
        FreeHuffmanTable(table_);
        table_ = nullptr;
        const zip::TableResult result =
            Build(lengths, static_cast<std::uint16_t>(simpleCount), bases.data(), extras.data(), wanted);
        ASSERT_EQ(result, incomplete && longest > 1 ? zip::TableIncomplete : zip::TableComplete) << "round " << round;
        ExpectAllEntriesFilled(table_);

        const auto codes = CanonicalCodes(lengths);
        std::set<std::uint32_t> usedCodes;  // longest-length extensions of every real code
        for (int s = 0; s < count; ++s) {
            if (lengths[s] == 0) continue;
            const Walked w = Walk(table_, bits_, codes[s].reading);
            ASSERT_EQ(w.bits, lengths[s]) << "round " << round << " symbol " << s;
            if (s < simpleCount) {
                ASSERT_EQ(w.leaf->Value, s);
                ASSERT_EQ(w.leaf->Op, s < 256 ? zip::OpLiteral : zip::OpEndOfBlock);
            } else {
                ASSERT_EQ(w.leaf->Value, 1000 + s - simpleCount);
                ASSERT_EQ(w.leaf->Op, (s - simpleCount) % 14);
            }
            for (std::uint32_t high = 0; high < (1u << (longest - lengths[s])); ++high) {
                usedCodes.insert(codes[s].reading | high << lengths[s]);
            }
        }
        for (std::uint32_t stream = 0; stream < (1u << longest); ++stream) {
            if (usedCodes.count(stream)) continue;
            ASSERT_EQ(Walk(table_, bits_, stream).leaf->Op, zip::OpInvalid) << "round " << round;
        }
    }
}

}  // namespace
