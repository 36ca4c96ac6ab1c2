// Inflate: ZIP compression method 8, the Deflate format of RFC 1951.
//
// A stream is a sequence of blocks, each stored (raw bytes), fixed (the code of RFC 1951,
// 3.2.6) or dynamic (codes sent in the block header). Output goes into a ring of two 32768-byte
// windows (OutputRing): while one fills, the other holds the 32768 bytes before it, which is as
// far back as a length/distance pair may reach. A full window is written out where it lies.
//
// Format notes:
// - A dynamic header may declare up to 288 literal/length and 32 distance codes although only
//   286 and 30 have a meaning; the extra symbols get leaves that decode as invalid.
// - An incomplete distance code is accepted (a block with a single distance code has one);
//   an incomplete literal/length code is not.
// - A distance reaching before the first byte of the entry copies zeros.
// - The decoder looks at the abort and end-of-input flags before every symbol and every stored
//   byte, never in the middle of a copy or a header. Headers read after the input ran out come
//   from filler bytes and fail on their own, so no stream can loop on filler.
//
// Speed: the symbol loop runs in two gears. While at least 8 unread bytes remain in the current
// input block, DecodeFast reads through the block bit reader (block_bits.h) and decodes with
// packed tables (inflate_fast_tables.h) built from the same code lengths, up to three literals
// per top-up and whole length/distance pairs without ever refilling. Refills happen only in the
// careful gear, so input blocks, message pumps, progress and the flags behave as with the plain
// reader alone. Stored blocks likewise copy straight from the input block up to its end.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "zip/unzip/block_bits.h"
#include "zip/unzip/decoders.h"
#include "zip/unzip/gears.h"
#include "zip/unzip/huffman.h"
#include "zip/unzip/inflate_fast_tables.h"
#include "zip/unzip/inflate_tables.h"
#include "zip/unzip/lz_window.h"
#include "zip/unzip/results.h"
#include "zip/unzip/streams.h"

namespace zip {

namespace {

constexpr int BlockStored = 0;
constexpr int BlockFixed = 1;
constexpr int BlockDynamic = 2;

constexpr int MaxLiteralCodes = 288;
constexpr int MaxDistanceCodes = 32;
constexpr int CodeLengthCodes = 19;

// A code set without any code (all lengths 0) has no table. It is decoded with this one-entry
// table of width 0 instead, which turns every attempt to use it into invalid data.
constexpr HuffmanEntry NoCodes[1] = {{OpInvalid, 0, 0, nullptr}};

// Frees a decoding table when the block that built it ends.
class TableOwner {
public:
    TableOwner() = default;
    TableOwner(const TableOwner&) = delete;
    TableOwner& operator=(const TableOwner&) = delete;
    ~TableOwner() { FreeHuffmanTable(table); }
    // The table to decode with: NoCodes when the set had no code.
    const HuffmanEntry* Lookup() const { return table != nullptr ? table : NoCodes; }
    HuffmanEntry* table = nullptr;
};

// What a failed build of the fixed codes means for the entry: their lengths are valid, so only
// memory can run out, and that reads as ExtractReadFailed (the entry could not be decoded).
ExtractResult FixedTableFailure(TableResult result) {
    return result == TableNoMemory ? ExtractReadFailed : ExtractBadArchive;
}

// Inflate's output goes into a ring of two 32768-byte windows. While one is being filled, the
// other holds the 32768 bytes before it, which is as far back as a match may reach; so the
// bytes after the write position up to the ring's end and round to the window behind are dead,
// and a copy may overrun its end by whole words. A full window is written out where it lies;
// the bytes a symbol wrote past the ring's end (into RingSlack) then move to the ring's start.
constexpr std::uint32_t RingSize = 2 * WindowSize;
constexpr std::uint32_t RingSlack = 512;
alignas(64) std::array<std::uint8_t, RingSize + RingSlack> OutputRing;
std::uint8_t* const Ring = OutputRing.data();
std::uint32_t WindowStart = 0;  // 0 or 32768: the window being filled; OutputPos counts from here
// Whether the bytes that a match reaching before the ring's start reads (at its end) are this
// entry's or zeros: false until the ring has wrapped or the second window was zero-filled.
bool RingEndValid = false;

// Writes the full window (position >= WindowStart + 32768) and moves on to the other one.
// False when the write failed.
bool FlushFullWindow(std::uint32_t& position) {
    if (!WriteOutput(Ring + WindowStart, WindowSize)) return false;
    if (WindowStart == 0) {
        WindowStart = WindowSize;
    } else {
        std::memcpy(Ring, Ring + RingSize, position - RingSize);
        position -= RingSize;
        WindowStart = 0;
        RingEndValid = true;
    }
    return true;
}

// Copies a match with the result of LZ77's ascending byte-by-byte copy, where the source lies
// `distance` bytes behind `to` in the ring without wrapping. Whole words may run up to
// 23 bytes past the match's end, into dead bytes.
[[gnu::always_inline]] inline void CopyStraight(std::uint8_t* to, std::uint32_t distance, std::uint32_t length) {
    const std::uint8_t* from = to - distance;
    if (distance >= 8) {
        // Every load lies in bytes already final: before the destination, or written by an
        // earlier word of this copy.
        std::uint8_t* const end = to + length;
        Copy8(to, from);
        Copy8(to + 8, from + 8);
        Copy8(to + 16, from + 16);
        to += 24;
        from += 24;
        while (to < end) {
            Copy8(to, from);
            to += 8;
            from += 8;
        }
    } else {
        CopyBehind(to, from, distance, length);
    }
}

// A match whose source starts before the ring's start, at its end: those bytes first, then
// the rest straight. Before the ring has wrapped, the ring's end holds no byte of this entry:
// it is zero-filled first, so that bytes before the entry's first byte read as zeros.
[[gnu::noinline]] void CopyAcrossRingStart(std::uint32_t position, std::uint32_t distance, std::uint32_t length) {
    if (!RingEndValid) {
        std::memset(Ring + WindowSize, 0, WindowSize);
        RingEndValid = true;
    }
    const std::uint32_t fromEnd = distance - position;  // source bytes before the ring's end
    const std::uint32_t chunk = std::min(fromEnd, length);
    // The ranges are apart: the source lies at least 32768 - 258 bytes after the destination.
    // Whole words may read into RingSlack and write past the chunk, into bytes that the rest of
    // the copy writes (from bytes before them) or that are dead.
    std::uint8_t* const to = Ring + position;
    const std::uint8_t* const from = Ring + RingSize - fromEnd;
    for (std::uint32_t done = 0; done < chunk; done += 8) Copy8(to + done, from + done);
    if (chunk < length) CopyStraight(to + chunk, distance, length - chunk);
}

[[gnu::always_inline]] inline void CopyMatchInRing(std::uint32_t position, std::uint32_t distance,
                                                   std::uint32_t length) {
    if (distance <= position) [[likely]] {
        CopyStraight(Ring + position, distance, length);
    } else {
        CopyAcrossRingStart(position, distance, length);
    }
}

// The fast gear's tables for the current block.
struct FastTables {
    const std::uint32_t* literals = nullptr;  // nullptr: the block is decoded by the careful gear alone
    const std::uint32_t* distances = nullptr;
    std::uint32_t literalBits = 0;
    std::uint32_t distanceBits = 0;
};
FastTables FastCodes;

constexpr FixedFastTables FixedFast = MakeFixedFastTables();
static_assert(FixedFast.literalBits == 9 && FixedFast.distanceBits == 5);
std::array<std::uint32_t, FastLiteralCapacity> DynamicFastLiterals;
std::array<std::uint32_t, FastDistanceCapacity> DynamicFastDistances;

// The most bits one length/distance pair takes: a 15-bit length code, 5 extra bits, a 15-bit
// distance code and 13 extra bits. A top-up leaves at least 56 bits.
constexpr std::uint32_t MaxPairBits = 15 + 5 + 15 + 13;

[[gnu::always_inline]] inline std::uint64_t LowBits(std::uint64_t bits, std::uint32_t count) {
    return bits & ((std::uint64_t{1} << count) - 1);
}

// A packed entry's base plus the extra bits that follow its code in `bits` (the bit buffer
// before the entry's bits were dropped).
[[gnu::always_inline]] inline std::uint32_t BasePlusExtra(std::uint32_t base, std::uint32_t entry, std::uint64_t bits) {
    return base + static_cast<std::uint32_t>(LowBits(bits, entry & 0xFF) >> ((entry >> 8) & 0xF));
}

// The fast gear's loop (see the top of the file), compiled once per instruction set below.
// Returns ExtractOk at the end of the block, a failure, or nothing when the input block ran
// low first.
[[gnu::always_inline]] inline std::optional<ExtractResult> DecodeFastLoop() {
    EntryBlockBits bits;  // the caller made sure of 8 unread bytes; entries are dropped whole
    std::uint8_t* out = Ring + WindowStart + State.OutputPos;
    std::uint8_t* windowEnd = Ring + WindowStart + WindowSize;
    const std::uint32_t* const literals = FastCodes.literals;
    const std::uint32_t* const distances = FastCodes.distances;
    const std::uint64_t literalMask = (std::uint64_t{1} << FastCodes.literalBits) - 1;
    const std::uint64_t distanceMask = (std::uint64_t{1} << FastCodes.distanceBits) - 1;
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
            // Literals come in runs: three root codes (11 bits at most) fit in one top-up.
            bits.Drop(entry);
            *out++ = static_cast<std::uint8_t>(entry >> 16);
            entry = literals[bits.Bits() & literalMask];
            if (entry & FastLiteral) {
                bits.Drop(entry);
                *out++ = static_cast<std::uint8_t>(entry >> 16);
                entry = literals[bits.Bits() & literalMask];
                if (entry & FastLiteral) {
                    bits.Drop(entry);
                    *out++ = static_cast<std::uint8_t>(entry >> 16);
                    continue;
                }
            }
            if (bits.Count() < MaxPairBits && !bits.TopUp()) continue;  // leaves through the loop's test
        }
        if (entry & FastExceptional) [[unlikely]] {
            if (entry & FastLink) {
                bits.Drop(entry);
                entry = literals[((entry >> 16) & 0xFFF) + LowBits(bits.Bits(), (entry >> 8) & 0xF)];
                if (entry & FastLiteral) {
                    bits.Drop(entry);
                    *out++ = static_cast<std::uint8_t>(entry >> 16);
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
        const std::uint32_t length = BasePlusExtra((entry >> 16) & 0xFFF, entry, saved);

        entry = distances[bits.Bits() & distanceMask];
        if (entry & FastDistanceExceptional) [[unlikely]] {
            if (entry & FastDistanceLink) {
                bits.Drop(entry);
                entry = distances[(entry >> 16) + LowBits(bits.Bits(), (entry >> 8) & 0xF)];
            }
            if (entry & FastDistanceExceptional) {
                result = ExtractBadArchive;
                goto stop;
            }
        }
        saved = bits.Bits();
        bits.Drop(entry);
        const std::uint32_t distance = BasePlusExtra(entry >> 16, entry, saved);

        if (distance <= static_cast<std::uint32_t>(out - Ring)) [[likely]] {
            CopyStraight(out, distance, length);
        } else {
            CopyAcrossRingStart(static_cast<std::uint32_t>(out - Ring), distance, length);
        }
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
[[gnu::noinline]] std::optional<ExtractResult> DecodeFastGeneric() { return DecodeFastLoop(); }

#if defined(__x86_64__) || defined(__i386__)
[[gnu::noinline, gnu::target("bmi2")]] std::optional<ExtractResult> DecodeFastBmi2() { return DecodeFastLoop(); }
#endif

std::optional<ExtractResult> DecodeFast(Gear gear) {
#if defined(__x86_64__) || defined(__i386__)
    if (gear == Gear::FastBmi2) return DecodeFastBmi2();
#else
    (void)gear;
#endif
    return DecodeFastGeneric();
}

// The code-length code of a dynamic block header, then the code lengths of both alphabets
// (`total` of them) coded with it into `lengths`.
ExtractResult ReadCodeLengths(std::array<std::uint16_t, MaxLiteralCodes + MaxDistanceCodes>& lengths, int total) {
    NeedBits(4);
    const int codeLengthCount = static_cast<int>(State.BitBuffer & 0x0F) + 4;
    DropBits(4);
    for (int j = 0; j < codeLengthCount; ++j) {
        NeedBits(3);
        lengths[CodeLengthOrder[j]] = static_cast<std::uint16_t>(State.BitBuffer & 7);
        DropBits(3);
    }

    TableOwner codeLengths;
    std::int32_t bits = CodeLengthLookupBits;
    const TableResult result =
        BuildHuffmanTable(lengths.data(), CodeLengthCodes, CodeLengthCodes, nullptr, nullptr, codeLengths.table, bits);
    if (result != TableComplete) {
        if (result != TableIncomplete) codeLengths.table = nullptr;
        return ExtractBadArchive;
    }
    const HuffmanEntry* table = codeLengths.Lookup();

    lengths.fill(0);
    int i = 0;
    std::uint16_t previous = 0;  // a repeat code 16 before any length repeats 0
    while (i < total) {
        // Code-length codes are at most 7 bits: one level, one look-up.
        NeedBits(static_cast<std::uint8_t>(bits));
        const HuffmanEntry& entry = table[State.BitBuffer & BitMasks[bits]];
        // The unused half of a code-length code made of one 1-bit code, or no code at all.
        if (entry.Op == OpInvalid) return ExtractBadArchive;
        DropBits(entry.Bits);
        const unsigned symbol = entry.Value;
        int repeat;
        std::uint16_t value;
        if (symbol < 16) {
            lengths[i++] = previous = static_cast<std::uint16_t>(symbol);
            continue;
        } else if (symbol == 16) {
            NeedBits(2);
            repeat = static_cast<int>(State.BitBuffer & 3) + 3;
            DropBits(2);
            // Past the count, codes 16 and 17 give CrcMismatch and code 18 BadArchive: the
            // engine's result codes are part of its interface, and these are the defined ones.
            if (i + repeat > total) return ExtractCrcMismatch;
            value = previous;
        } else if (symbol == 17) {
            NeedBits(3);
            repeat = static_cast<int>(State.BitBuffer & 7) + 3;
            DropBits(3);
            if (i + repeat > total) return ExtractCrcMismatch;
            value = 0;
        } else {
            NeedBits(7);
            repeat = static_cast<int>(State.BitBuffer & 0x7F) + 11;
            DropBits(7);
            if (i + repeat > total) return ExtractBadArchive;
            value = 0;
        }
        std::fill_n(lengths.begin() + i, repeat, value);
        i += repeat;
        previous = value;
    }
    return ExtractOk;
}

// The symbols of a fixed or dynamic block, up to its end-of-block code.
ExtractResult DecodeHuffmanData(const HuffmanEntry* literalTable, const HuffmanEntry* distanceTable,
                                std::int32_t literalBits, std::int32_t distanceBits) {
    const Gear gear = CurrentGear();
    const bool fast = gear != Gear::Plain && FastCodes.literals != nullptr;
    while (!State.AbortFlag && !State.InputExhausted) {
        if (fast && EntryBlockBits::Available()) {
            if (const auto result = DecodeFast(gear)) return *result;
            continue;
        }

        // The careful gear: one symbol with the plain bit reader, which refills as needed.
        PlainBits bits;
        const HuffmanEntry* e = DecodeSymbol<false>(literalTable, static_cast<std::uint32_t>(literalBits), bits);
        if (e == nullptr) return ExtractBadArchive;
        std::uint32_t outputPos = WindowStart + State.OutputPos;  // in the ring
        if (e->Op == OpLiteral) {
            Ring[outputPos++] = static_cast<std::uint8_t>(e->Value);
        } else {
            if (e->Op == OpEndOfBlock) return ExtractOk;  // the flags are not looked at again

            NeedBits(e->Op);
            const std::uint32_t length = e->Value + (State.BitBuffer & BitMasks[e->Op]);
            DropBits(e->Op);

            e = DecodeSymbol<false>(distanceTable, static_cast<std::uint32_t>(distanceBits), bits);
            if (e == nullptr) return ExtractBadArchive;
            NeedBits(e->Op);
            const std::uint32_t distance = e->Value + (State.BitBuffer & BitMasks[e->Op]);
            DropBits(e->Op);

            CopyMatchInRing(outputPos, distance, length);
            outputPos += length;
        }
        if (outputPos >= WindowStart + WindowSize && !FlushFullWindow(outputPos)) return ExtractWriteFailed;
        State.OutputPos = static_cast<std::uint16_t>(outputPos - WindowStart);
    }
    return State.AbortFlag ? ExtractAborted : ExtractReadFailed;
}

// A stored block: LEN and NLEN at the next byte boundary, then LEN raw bytes.
ExtractResult DecodeStoredBlock() {
    DropBits(static_cast<std::uint8_t>(State.BitCount & 7));  // to the byte boundary
    NeedBits(16);
    std::uint32_t length = State.BitBuffer & 0xFFFF;
    DropBits(16);
    NeedBits(16);
    if (length != (~State.BitBuffer & 0xFFFF)) return ExtractBadArchive;  // NLEN is not ~LEN
    DropBits(16);

    const bool fast = CurrentGear() != Gear::Plain;
    while (length > 0 && !State.AbortFlag && !State.InputExhausted) {
        const std::int32_t inBlock = State.InputLast + 1 - State.InputPos;
        std::uint32_t outputPos = WindowStart + State.OutputPos;  // in the ring
        if (fast && State.BitCount < 8 && inBlock > 0) {
            // Straight from the input block: no refill, so the flags cannot change meanwhile.
            std::uint32_t chunk = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(inBlock));
            chunk = std::min<std::uint32_t>(chunk, WindowStart + WindowSize - outputPos);
            std::memcpy(Ring + outputPos, State.InputBuffer.data() + State.InputPos, chunk);
            State.InputPos = static_cast<std::int16_t>(State.InputPos + chunk);
            outputPos += chunk;
            length -= chunk;
        } else {
            // A byte still in the bit buffer, or the one that needs the next input block.
            --length;
            NeedBits(8);
            Ring[outputPos++] = static_cast<std::uint8_t>(State.BitBuffer);
            DropBits(8);
        }
        if (outputPos == WindowStart + WindowSize && !FlushFullWindow(outputPos)) return ExtractWriteFailed;
        State.OutputPos = static_cast<std::uint16_t>(outputPos - WindowStart);
    }
    if (State.AbortFlag) return ExtractAborted;
    if (State.InputExhausted) return ExtractReadFailed;  // also when the last byte was copied
    return ExtractOk;
}

ExtractResult DecodeFixedBlock() {
    std::array<std::uint16_t, MaxLiteralCodes> lengths = FixedLiteralLengths;
    TableOwner literals;
    std::int32_t literalBits = FixedLiteralLookupBits;
    TableResult result = BuildHuffmanTable(lengths.data(), MaxLiteralCodes, 257, LengthBase.data(), LengthExtra.data(),
                                           literals.table, literalBits);
    if (result != TableComplete) {
        literals.table = nullptr;  // nothing stays allocated on a failure
        return FixedTableFailure(result);
    }

    std::fill_n(lengths.begin(), FixedDistanceCount, std::uint16_t{5});
    TableOwner distances;
    std::int32_t distanceBits = FixedDistanceLookupBits;
    result = BuildHuffmanTable(lengths.data(), FixedDistanceCount, 0, DistanceBase.data(), DistanceExtra.data(),
                               distances.table, distanceBits);
    if (result != TableComplete && result != TableIncomplete) {  // incomplete is normal: codes 30 and 31 are unused
        distances.table = nullptr;
        return FixedTableFailure(result);
    }
    FastCodes = {FixedFast.literals.data(), FixedFast.distances.data(),
                 static_cast<std::uint32_t>(FixedFast.literalBits), static_cast<std::uint32_t>(FixedFast.distanceBits)};
    return DecodeHuffmanData(literals.Lookup(), distances.Lookup(), literalBits, distanceBits);
}

// The fast gear's tables of a dynamic block, from the lengths BuildHuffmanTable accepted. A
// code set whose tables do not fit leaves the block to the careful gear.
void SetDynamicFastTables(const std::uint16_t* lengths, int literalCount, int distanceCount) {
    FastCodes = {};
    const int literalBits = BuildFastTable(lengths, literalCount, FastAlphabet::LiteralLength,
                                           DynamicFastLiterals.data(), FastLiteralCapacity, FastLiteralRootBits);
    const int distanceBits = BuildFastTable(lengths + literalCount, distanceCount, FastAlphabet::Distance,
                                            DynamicFastDistances.data(), FastDistanceCapacity, FastDistanceRootBits);
    if (literalBits == 0 || distanceBits == 0) return;
    FastCodes = {DynamicFastLiterals.data(), DynamicFastDistances.data(), static_cast<std::uint32_t>(literalBits),
                 static_cast<std::uint32_t>(distanceBits)};
}

ExtractResult DecodeDynamicBlock() {
    NeedBits(5);
    const int literalCount = static_cast<int>(State.BitBuffer & 0x1F) + 257;
    DropBits(5);
    NeedBits(5);
    const int distanceCount = static_cast<int>(State.BitBuffer & 0x1F) + 1;
    DropBits(5);

    // The code lengths of both alphabets in one array, so that a repeat may run from the
    // literal/length lengths into the distance lengths.
    std::array<std::uint16_t, MaxLiteralCodes + MaxDistanceCodes> lengths{};
    if (const ExtractResult result = ReadCodeLengths(lengths, literalCount + distanceCount); result != ExtractOk) {
        return result;
    }

    TableOwner literals;
    std::int32_t literalBits = LiteralLookupBits;
    TableResult result = BuildHuffmanTable(lengths.data(), static_cast<std::uint16_t>(literalCount), 257,
                                           LengthBase.data(), LengthExtra.data(), literals.table, literalBits);
    if (result != TableComplete) {
        if (result != TableIncomplete) literals.table = nullptr;
        return ExtractBadArchive;  // an incomplete literal/length code included
    }

    TableOwner distances;
    std::int32_t distanceBits = DistanceLookupBits;
    result = BuildHuffmanTable(lengths.data() + literalCount, static_cast<std::uint16_t>(distanceCount), 0,
                               DistanceBase.data(), DistanceExtra.data(), distances.table, distanceBits);
    if (result != TableComplete && result != TableIncomplete) {  // an incomplete distance code is accepted
        distances.table = nullptr;
        return ExtractBadArchive;
    }
    SetDynamicFastTables(lengths.data(), literalCount, distanceCount);
    return DecodeHuffmanData(literals.Lookup(), distances.Lookup(), literalBits, distanceBits);
}

// One block: its header bits BFINAL (into `last`) and BTYPE, then the block.
ExtractResult DecodeBlock(std::uint32_t& last) {
    NeedBits(1);
    last = State.BitBuffer & 1;
    DropBits(1);
    NeedBits(2);
    const int type = static_cast<int>(State.BitBuffer & 3);
    DropBits(2);
    switch (type) {
    case BlockStored: return DecodeStoredBlock();
    case BlockFixed: return DecodeFixedBlock();
    case BlockDynamic: return DecodeDynamicBlock();
    default: return ExtractBadArchive;  // block type 3 is reserved
    }
}

}  // namespace

ExtractResult Inflate() {
    State.InputPos = 0;
    State.InputLast = -1;  // the first bit request reads a fresh block
    State.OutputPos = 0;
    State.BitCount = 0;
    State.BitBuffer = 0;
    WindowStart = 0;
    RingEndValid = false;  // nothing of this entry at the ring's end yet

    std::uint32_t last = 0;
    do {
        const ExtractResult result = DecodeBlock(last);
        if (result != ExtractOk) return result;  // the window is not flushed
    } while (last == 0);

    return WriteOutput(Ring + WindowStart, State.OutputPos) ? ExtractOk : ExtractWriteFailed;
}

}  // namespace zip
