// Inflate: ZIP compression method 8, the Deflate format of RFC 1951.
//
// A stream is a sequence of blocks, each stored (raw bytes), fixed (the code of RFC 1951,
// 3.2.6) or dynamic (codes sent in the block header). Output goes into a ring of two 32768-byte
// windows (inflate_ring.h): while one fills, the other holds the 32768 bytes before it, which is
// as far back as a length/distance pair may reach. A full window is written out where it lies.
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
// Speed: the symbols of a fixed or dynamic block are decoded in two gears: the fast gear
// (inflate_fast.cpp) while the current input block holds enough unread bytes, and the
// careful gear here, one symbol at a time with the plain bit reader, which refills as needed.
// Stored blocks likewise copy straight from the input block up to its end.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "zip/unzip/block_bits.h"
#include "zip/unzip/decoders.h"
#include "zip/unzip/gears.h"
#include "zip/unzip/huffman.h"
#include "zip/unzip/inflate_fast.h"
#include "zip/unzip/inflate_ring.h"
#include "zip/unzip/inflate_tables.h"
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
                                std::int32_t literalBits, std::int32_t distanceBits, const FastTables& fastTables) {
    const Gear gear = CurrentGear();
    const bool fast = gear != Gear::Plain && fastTables.literals != nullptr;
    while (!State.AbortFlag && !State.InputExhausted) {
        if (fast && FastInputAvailable(gear)) {
            if (const auto result = DecodeFast(fastTables, gear)) return *result;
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
    return DecodeHuffmanData(literals.Lookup(), distances.Lookup(), literalBits, distanceBits, FixedFastCodes());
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
    return DecodeHuffmanData(literals.Lookup(), distances.Lookup(), literalBits, distanceBits,
                             DynamicFastCodes(lengths.data(), literalCount, distanceCount));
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
