// Inflate's fast gear: a block's symbols decoded with packed tables (inflate_fast_tables.h)
// through the block bit reader (block_bits.h), while the current input block lasts.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>

#include "zip/unzip/block_bits.h"
#include "zip/unzip/byte_bit_reader.h"
#include "zip/unzip/gears.h"
#include "zip/unzip/results.h"

namespace zip {

// Inflate's block bit readers: entries are dropped whole. The 64-bit buffer covers a step with
// one top-up; on processors whose registers hold 32 bits, ByteBitReader keeps no buffer and
// takes up to three more top-ups in a step (see inflate_fast.cpp).
using WideBlockBits = BasicBlockBits<true>;
using NarrowBlockBits = ByteBitReader<3>;
// The reader of the Fast and FastBmi2 gears' loops. Gear::Fast32 runs the narrow one anywhere.
using InflateBlockBits = std::conditional_t<sizeof(void*) < 8, NarrowBlockBits, WideBlockBits>;

// True when the current input block has enough unread bytes for `gear`'s fast loop to start.
// The narrow reader needs more than the wide one, so the gear is looked at only when the block
// has enough for the wide one.
static_assert(NarrowBlockBits::ReservedBytes >= WideBlockBits::TopUpBytes);
inline bool FastInputAvailable(Gear gear) {
    return InflateBlockBits::Available() && (gear != Gear::Fast32 || NarrowBlockBits::Available());
}

// The fast gear's tables for the current block.
struct FastTables {
    const std::uint32_t* literals = nullptr;  // nullptr: the block is decoded by the refilling step alone
    const std::uint32_t* distances = nullptr;
    std::uint32_t literalBits = 0;
    std::uint32_t distanceBits = 0;
};

// The packed tables of the fixed codes, built at compile time.
FastTables FixedFastCodes();
// The packed tables of a dynamic block, from the code lengths BuildHuffmanTable accepted (the
// literal/length lengths, then the distance lengths), built into buffers that last until the
// next dynamic block. A code set whose tables do not fit gives no tables.
FastTables DynamicFastCodes(const std::uint16_t* lengths, int literalCount, int distanceCount);

// Decodes symbols into the ring (inflate_ring.h) with `tables`, in the loop of `gear` (Fast,
// FastBmi2 or Fast32), while its bit reader can top up (the caller made sure of
// FastInputAvailable at the start). Returns ExtractOk at the
// end of the block, a failure, or nothing when the input block ran low first; then the bit reader stands just behind
// the last bit used (see block_bits.h), and State.OutputPos behind the last byte written.
std::optional<ExtractResult> DecodeFast(const FastTables& tables, Gear gear);

}  // namespace zip
