// Inflate's fast gear. While at least 8 unread bytes remain in the current input block, the
// loop reads through the block bit reader (block_bits.h, whose hand-over rule keeps input
// blocks, message pumps, progress and the flags as with the plain bit reader alone) and decodes
// with packed tables (inflate_fast_tables.h) built from the same code lengths as the careful
// gear's: up to three literals per top-up, and whole length/distance pairs without a refill. Output goes into the ring
// (inflate_ring.h), where a step may run past the window's end; the window is written out before the next step.
#include "zip/unzip/inflate_fast.h"

#include <array>
#include <cstdint>

#include "zip/unzip/block_bits.h"
#include "zip/unzip/inflate_fast_tables.h"
#include "zip/unzip/inflate_ring.h"
#include "zip/unzip/streams.h"

namespace zip {
namespace {

constexpr FixedFastTables FixedFast = MakeFixedFastTables();
static_assert(FixedFast.literalBits == 9 && FixedFast.distanceBits == 5);
std::array<std::uint32_t, FastLiteralCapacity> DynamicFastLiterals;
std::array<std::uint32_t, FastDistanceCapacity> DynamicFastDistances;

// The most bits one length/distance pair takes: a 15-bit length code, 5 extra bits, a 15-bit
// distance code and 13 extra bits.
constexpr std::uint32_t MaxPairBits = 15 + 5 + 15 + 13;
static_assert(EntryBlockBits::BitsAfterTopUp >= MaxPairBits);
static_assert(EntryBlockBits::BitsAfterTopUp >= 3 * FastLiteralRootBits);

[[gnu::always_inline]] inline std::uint64_t LowBits(std::uint64_t bits, std::uint32_t count) {
    return bits & ((std::uint64_t{1} << count) - 1);
}

// A packed entry's base plus the extra bits that follow its code in `bits` (the bit buffer
// before the entry's bits were dropped).
[[gnu::always_inline]] inline std::uint32_t BasePlusExtra(std::uint32_t base, std::uint32_t entry, std::uint64_t bits) {
    return base + static_cast<std::uint32_t>(LowBits(bits, EntryDropBits(entry)) >> EntryCodeBits(entry));
}

// The fast gear's loop, compiled once per instruction set below (see DecodeFast).
[[gnu::always_inline]] inline std::optional<ExtractResult> DecodeFastLoop(const FastTables& tables) {
    EntryBlockBits bits;  // the caller made sure of 8 unread bytes; entries are dropped whole
    std::uint8_t* out = Ring + WindowStart + State.OutputPos;
    std::uint8_t* windowEnd = Ring + WindowStart + WindowSize;
    const std::uint32_t* const literals = tables.literals;
    const std::uint32_t* const distances = tables.distances;
    const std::uint64_t literalMask = (std::uint64_t{1} << tables.literalBits) - 1;
    const std::uint64_t distanceMask = (std::uint64_t{1} << tables.distanceBits) - 1;
    std::optional<ExtractResult> result;  // nothing: the input block ran low

    for (;;) {
        // A symbol may have run past the window's end: the window is written out before
        // anything else happens, as if it had been flushed the moment it filled.
        if (out >= windowEnd) [[unlikely]] {
            std::uint32_t position = static_cast<std::uint32_t>(out - Ring);
            const bool written = FlushFullWindow(position);
            out = Ring + position;
            windowEnd = Ring + WindowStart + WindowSize;
            if (!written) goto writeFailed;
        }
        if (!bits.TopUp()) break;

        std::uint32_t entry = literals[bits.Bits() & literalMask];
        if (entry & FastLiteral) {
            // Literals come in runs: three root codes fit in one top-up. At most two come before
            // a pair, which the ring's slack counts on (MaxStepOverrun, inflate_ring.h).
            bits.Drop(entry);
            *out++ = EntryLiteral(entry);
            entry = literals[bits.Bits() & literalMask];
            if (entry & FastLiteral) {
                bits.Drop(entry);
                *out++ = EntryLiteral(entry);
                entry = literals[bits.Bits() & literalMask];
                if (entry & FastLiteral) {
                    bits.Drop(entry);
                    *out++ = EntryLiteral(entry);
                    continue;
                }
            }
            if (bits.Count() < MaxPairBits && !bits.TopUp()) continue;  // leaves through the loop's test
        }
        if (entry & FastExceptional) [[unlikely]] {
            if (entry & FastLink) {
                bits.Drop(entry);
                entry = literals[EntryLengthValue(entry) + LowBits(bits.Bits(), EntryCodeBits(entry))];
                if (entry & FastLiteral) {
                    bits.Drop(entry);
                    *out++ = EntryLiteral(entry);
                    continue;
                }
            }
            if (entry & FastExceptional) {
                if (entry & FastEndOfBlock) {
                    bits.Drop(entry);
                    result = ExtractOk;
                } else {
                    result = ExtractBadArchive;
                }
                goto stop;
            }
        }
        // A length: its base, plus the extra bits that follow the code.
        std::uint64_t saved = bits.Bits();
        bits.Drop(entry);
        const std::uint32_t length = BasePlusExtra(EntryLengthValue(entry), entry, saved);

        entry = distances[bits.Bits() & distanceMask];
        if (entry & FastDistanceExceptional) [[unlikely]] {
            if (entry & FastDistanceLink) {
                bits.Drop(entry);
                entry = distances[EntryDistanceValue(entry) + LowBits(bits.Bits(), EntryCodeBits(entry))];
            }
            if (entry & FastDistanceExceptional) {
                result = ExtractBadArchive;
                goto stop;
            }
        }
        saved = bits.Bits();
        bits.Drop(entry);
        const std::uint32_t distance = BasePlusExtra(EntryDistanceValue(entry), entry, saved);

        CopyMatchInRing(static_cast<std::uint32_t>(out - Ring), distance, length);
        out += length;
    }

    goto stop;  // the input block is nearly used up

writeFailed:
    result = ExtractWriteFailed;
    out = Ring + WindowStart;  // the entry fails: the position no longer matters
stop:
    std::uint32_t position = static_cast<std::uint32_t>(out - Ring);
    // A full window goes out before the result counts, as it would have when it filled.
    if (out >= windowEnd && !FlushFullWindow(position)) {
        result = ExtractWriteFailed;
        position = WindowStart;
    }
    bits.Return();
    State.OutputPos = static_cast<std::uint16_t>(position - WindowStart);
    return result;
}

// The loop for any processor, and for x86 processors with BMI2, whose shifts and bit-field
// extraction take fewer instructions (Gear::FastBmi2 picks it). Kept out of line,
// so that the loop has the registers to itself.
[[gnu::noinline]] std::optional<ExtractResult> DecodeFastGeneric(const FastTables& tables) {
    return DecodeFastLoop(tables);
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::noinline, gnu::target("bmi2")]] std::optional<ExtractResult> DecodeFastBmi2(const FastTables& tables) {
    return DecodeFastLoop(tables);
}
#endif

}  // namespace

std::optional<ExtractResult> DecodeFast(const FastTables& tables, Gear gear) {
#if defined(__x86_64__) || defined(__i386__)
    if (gear == Gear::FastBmi2) return DecodeFastBmi2(tables);
#else
    (void)gear;
#endif
    return DecodeFastGeneric(tables);
}

FastTables FixedFastCodes() {
    return {FixedFast.literals.data(), FixedFast.distances.data(), static_cast<std::uint32_t>(FixedFast.literalBits),
            static_cast<std::uint32_t>(FixedFast.distanceBits)};
}

FastTables DynamicFastCodes(const std::uint16_t* lengths, int literalCount, int distanceCount) {
    const int literalBits = BuildFastTable(lengths, literalCount, FastAlphabet::LiteralLength,
                                           DynamicFastLiterals.data(), FastLiteralCapacity, FastLiteralRootBits);
    const int distanceBits = BuildFastTable(lengths + literalCount, distanceCount, FastAlphabet::Distance,
                                            DynamicFastDistances.data(), FastDistanceCapacity, FastDistanceRootBits);
    if (literalBits == 0 || distanceBits == 0) return {};
    return {DynamicFastLiterals.data(), DynamicFastDistances.data(), static_cast<std::uint32_t>(literalBits),
            static_cast<std::uint32_t>(distanceBits)};
}

}  // namespace zip
