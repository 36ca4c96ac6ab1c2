// Inflate's fast loop. While enough unread bytes remain in the current input block, the loop
// reads through the block bit reader (block_bits.h, whose hand-over rule keeps input blocks,
// message pumps, progress and the flags as with the plain bit reader alone) and decodes with
// packed tables (inflate_fast_tables.h) built from the same code lengths as the refilling
// step's multi-level tables: up to three literals per top-up (two with a 32-bit buffer), and
// whole length/distance pairs without a refill. Output goes into the ring (inflate_ring.h), where a step may run past
// the window's end; the window is written out before the next step.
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
constexpr std::uint32_t MaxLengthBits = 15 + 5;
constexpr std::uint32_t MaxDistanceExtraBits = 13;
constexpr std::uint32_t MaxPairBits = MaxLengthBits + 15 + MaxDistanceExtraBits;

// The bit budget of a step. With a 64-bit buffer, one top-up covers three root literals or a
// whole pair. With a 32-bit one, a top-up covers two root literals, or a literal/length of any
// kind; the step tops up again (unchecked: the checked top-up at its start left the bytes for
// them) before the pair after a literal, before the distance, and before a distance sub-table's
// entry, since the root's bits and a 13-bit extra do not fit with the rest.
template <typename Bits>
constexpr bool IsNarrow = Bits::BitsAfterTopUp < MaxPairBits;
constexpr std::uint32_t WideBits = WideBlockBits::BitsAfterTopUp;
static_assert(!IsNarrow<WideBlockBits> && WideBits >= 3 * FastLiteralRootBits);
constexpr std::uint32_t NarrowBits = NarrowBlockBits::BitsAfterTopUp;
static_assert(IsNarrow<NarrowBlockBits> && NarrowBlockBits::SureTopUpsPerStep == 3);
static_assert(NarrowBits >= 2 * FastLiteralRootBits && NarrowBits >= MaxLengthBits &&
              NarrowBits >= FastDistanceRootBits + MaxDistanceExtraBits &&
              NarrowBits >= 15 - FastDistanceRootBits + MaxDistanceExtraBits);

template <typename Word>
[[gnu::always_inline]] inline Word LowBits(Word bits, std::uint32_t count) {
    return bits & ((Word{1} << count) - 1);
}

// A packed entry's base plus the extra bits that follow its code in `bits` (the bit buffer
// before the entry's bits were dropped).
template <typename Word>
[[gnu::always_inline]] inline std::uint32_t BasePlusExtra(std::uint32_t base, std::uint32_t entry, Word bits) {
    return base + static_cast<std::uint32_t>(LowBits(bits, EntryDropBits(entry)) >> EntryCodeBits(entry));
}

// The fast gear's loop, compiled once per bit reader and instruction set below (see DecodeFast).
template <typename Bits>
[[gnu::always_inline]] inline std::optional<ExtractResult> DecodeFastLoop(const FastTables& tables) {
    using BitWord = typename Bits::Word;
    constexpr bool Narrow = IsNarrow<Bits>;
    Bits bits;  // the caller made sure it is Available(); entries are dropped whole
    std::uint8_t* out = Ring + WindowStart + State.OutputPos;
    std::uint8_t* windowEnd = Ring + WindowStart + WindowSize;
    const std::uint32_t* const literals = tables.literals;
    const std::uint32_t* const distances = tables.distances;
    const BitWord literalMask = (BitWord{1} << tables.literalBits) - 1;
    const BitWord distanceMask = (BitWord{1} << tables.distanceBits) - 1;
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
            // Literals come in runs: three root codes fit in a 64-bit top-up, two in a 32-bit
            // one. At most two come before a pair, which the ring's slack counts on
            // (MaxStepOverrun, inflate_ring.h).
            bits.Drop(entry);
            *out++ = EntryLiteral(entry);
            entry = literals[bits.Bits() & literalMask];
            if (entry & FastLiteral) {
                bits.Drop(entry);
                *out++ = EntryLiteral(entry);
                if constexpr (Narrow) continue;
                entry = literals[bits.Bits() & literalMask];
                if (entry & FastLiteral) {
                    bits.Drop(entry);
                    *out++ = EntryLiteral(entry);
                    continue;
                }
            }
            if constexpr (Narrow) {
                bits.TopUpSure();
            } else if (bits.Count() < MaxPairBits && !bits.TopUp()) {
                continue;  // leaves through the loop's test
            }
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
        BitWord saved = bits.Bits();
        bits.Drop(entry);
        const std::uint32_t length = BasePlusExtra(EntryLengthValue(entry), entry, saved);

        if constexpr (Narrow) bits.TopUpSure();
        entry = distances[bits.Bits() & distanceMask];
        if (entry & FastDistanceExceptional) [[unlikely]] {
            if (entry & FastDistanceLink) {
                bits.Drop(entry);
                if constexpr (Narrow) bits.TopUpSure();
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
template <typename Bits>
[[gnu::noinline]] std::optional<ExtractResult> DecodeFastGeneric(const FastTables& tables) {
    return DecodeFastLoop<Bits>(tables);
}

#if defined(__x86_64__) || defined(__i386__)
template <typename Bits>
[[gnu::noinline, gnu::target("bmi2")]] std::optional<ExtractResult> DecodeFastBmi2(const FastTables& tables) {
    return DecodeFastLoop<Bits>(tables);
}
#endif

}  // namespace

std::optional<ExtractResult> DecodeFast(const FastTables& tables, Gear gear) {
    // On 32-bit processors, Fast32 is the Fast gear's loop itself.
    if (gear == Gear::Fast32) return DecodeFastGeneric<NarrowBlockBits>(tables);
#if defined(__x86_64__) || defined(__i386__)
    if (gear == Gear::FastBmi2) return DecodeFastBmi2<InflateBlockBits>(tables);
#endif
    return DecodeFastGeneric<InflateBlockBits>(tables);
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
