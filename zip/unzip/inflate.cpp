// Inflate: ZIP compression method 8, the Deflate format of RFC 1951.
//
// A stream is a sequence of blocks, each stored (raw bytes), fixed (the code of RFC 1951,
// 3.2.6) or dynamic (codes sent in the block header). Output goes into the 32768-byte window,
// which is also the history that length/distance pairs copy from: it is written circularly and
// flushed whole each time it fills, so a copy may reach back across the wrap.
//
// Format notes:
// - A dynamic header may declare up to 288 literal/length and 32 distance codes although only
//   286 and 30 have a meaning; the extra symbols get leaves that decode as invalid.
// - An incomplete distance code is accepted (a block with a single distance code has one);
//   an incomplete literal/length code is not.
// - A distance reaching before the first byte of the entry copies from the zero-filled window.
// - The decoder looks at the abort and end-of-input flags before every symbol and every stored
//   byte, never in the middle of a copy or a header. Headers read after the input ran out come
//   from filler bytes and fail on their own, so no stream can loop on filler.
//
// Speed: the symbol loop runs in two gears. While at least 8 unread bytes remain in the current
// input block, DecodeFast keeps the bit reader in a local 64-bit buffer, taking 8 bytes at a
// time from InputBuffer, and decodes whole length/distance pairs (at most 48 bits) without ever
// refilling. Since refills happen only in the careful gear, at exactly the points where the
// plain bit reader would run dry, input blocks, message pumps, progress and the flags behave
// as with the plain reader; when DecodeFast stops, whole bytes it took ahead go back to
// InputBuffer, so the bit reader ends just behind the last bit used. Stored blocks likewise
// copy straight from the input block up to its end.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "zip/little_endian.h"
#include "zip/unzip/decoders.h"
#include "zip/unzip/huffman.h"
#include "zip/unzip/inflate_internal.h"
#include "zip/unzip/inflate_tables.h"
#include "zip/unzip/lz_window.h"
#include "zip/unzip/results.h"
#include "zip/unzip/streams.h"

namespace zip {

bool InflateFastGear = true;

namespace {

constexpr int BlockStored = 0;
constexpr int BlockFixed = 1;
constexpr int BlockDynamic = 2;

constexpr int MaxLiteralCodes = 288;
constexpr int MaxDistanceCodes = 32;
constexpr int CodeLengthCodes = 19;
constexpr std::uint32_t WindowMask = WindowSize - 1;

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

// From a root entry of the fast gear down to its leaf, taking the link bits from the fast
// gear's local bit buffer (which holds enough of them). nullptr for an unused code or a
// meaningless symbol.
[[gnu::always_inline]] inline const HuffmanEntry* FollowLinks(const HuffmanEntry* e, std::uint64_t& bitBuffer,
                                                              std::uint32_t& bitCount) {
    while (e->Op > OpLiteral) {
        if (e->Op == OpInvalid) return nullptr;
        bitBuffer >>= e->Bits;
        bitCount -= e->Bits;
        e = &e->SubTable[bitBuffer & BitMasks[e->Op - OpLiteral]];
    }
    return e;
}

// DecodeFast tops its bit buffer up with 8 bytes at a time from the input block.
constexpr std::uint32_t FastGearInputBytes = 8;
// The most bits one symbol takes: a 15-bit length code, 5 extra bits, a 15-bit distance code
// and 13 extra bits. A top-up leaves at least 56 bits.
constexpr std::uint32_t MaxSymbolBits = 15 + 5 + 15 + 13;

// The fast gear (see the top of the file). Returns ExtractOk at the end of the block, a
// failure, or nothing when the input block ran low first. Kept out of line, so that its loop
// has the registers to itself.
[[gnu::noinline]] std::optional<ExtractResult> DecodeFast(const HuffmanEntry* literalTable,
                                                          const HuffmanEntry* distanceTable, std::int32_t literalBits,
                                                          std::int32_t distanceBits) {
    // The caller made sure of 8 unread bytes; a top-up needs 8 more from `in` on.
    const std::uint8_t* const input = State.InputBuffer.data();
    const std::uint8_t* const lastTopUp = input + (State.InputLast + 1) - FastGearInputBytes;
    const std::uint8_t* in = input + State.InputPos;
    std::uint64_t bitBuffer = State.BitBuffer;
    std::uint32_t bitCount = State.BitCount;
    std::uint8_t* const window = State.OutputWindow.get();
    std::uint32_t outputPos = State.OutputPos;
    const std::uint64_t literalMask = BitMasks[literalBits];
    const std::uint64_t distanceMask = BitMasks[distanceBits];
    std::optional<ExtractResult> result;  // nothing: the input block ran low

    for (;;) {
        if (bitCount < MaxSymbolBits) {
            if (in > lastTopUp) break;
            // Top up to 56..63 bits. Bits above bitCount may hold the next byte already; the
            // next top-up ORs the same byte onto them, so they do no harm.
            bitBuffer |= LoadLittle64(in) << bitCount;
            in += (63 - bitCount) >> 3;
            bitCount |= 56;
        }

        const HuffmanEntry* e = &literalTable[bitBuffer & literalMask];
        if (e->Op == OpLiteral) {
            // Literals come in runs. After one, at least 33 bits remain: enough for a second
            // literal code, but not for a length/distance pair, which goes round the loop.
            bitBuffer >>= e->Bits;
            bitCount -= e->Bits;
            window[outputPos++] = static_cast<std::uint8_t>(e->Value);
            if (outputPos == WindowSize && !FlushWindow<WindowSize>(outputPos)) goto writeFailed;
            e = &literalTable[bitBuffer & literalMask];
            if (e->Op != OpLiteral) continue;
            bitBuffer >>= e->Bits;
            bitCount -= e->Bits;
            window[outputPos++] = static_cast<std::uint8_t>(e->Value);
            if (outputPos == WindowSize && !FlushWindow<WindowSize>(outputPos)) goto writeFailed;
            continue;
        }
        e = FollowLinks(e, bitBuffer, bitCount);
        if (e == nullptr) {
            result = ExtractBadArchive;
            goto stop;
        }
        bitBuffer >>= e->Bits;
        bitCount -= e->Bits;
        if (e->Op == OpLiteral) {
            window[outputPos++] = static_cast<std::uint8_t>(e->Value);
            if (outputPos == WindowSize && !FlushWindow<WindowSize>(outputPos)) goto writeFailed;
            continue;
        }
        if (e->Op == OpEndOfBlock) {
            result = ExtractOk;
            goto stop;
        }
        const std::uint32_t length = e->Value + static_cast<std::uint32_t>(bitBuffer & BitMasks[e->Op]);
        bitBuffer >>= e->Op;
        bitCount -= e->Op;

        e = FollowLinks(&distanceTable[bitBuffer & distanceMask], bitBuffer, bitCount);
        if (e == nullptr) {
            result = ExtractBadArchive;
            goto stop;
        }
        bitBuffer >>= e->Bits;
        bitCount -= e->Bits;
        const std::uint32_t distance = e->Value + static_cast<std::uint32_t>(bitBuffer & BitMasks[e->Op]);
        bitBuffer >>= e->Op;
        bitCount -= e->Op;

        const std::uint32_t source = (outputPos - distance) & WindowMask;
        if (source < outputPos && outputPos + length < WindowSize) {
            CopyBehind(window + outputPos, window + source, outputPos - source, length);
            outputPos += length;
        } else if (!CopyMatch<WindowSize>(window, outputPos, source, length)) {
            goto writeFailed;
        }
    }

    goto stop;  // the input block is nearly used up

writeFailed:
    result = ExtractWriteFailed;
    outputPos = 0;  // the entry fails: the position no longer matters
stop:
    // Whole bytes taken ahead go back to the input block, as far as they came from it.
    std::uint32_t inputPos = static_cast<std::uint32_t>(in - input);
    const std::uint32_t giveBack = std::min(bitCount >> 3, inputPos);
    inputPos -= giveBack;
    bitCount -= giveBack * 8;
    State.InputPos = static_cast<std::int16_t>(inputPos);
    State.BitCount = static_cast<std::uint8_t>(bitCount);
    State.BitBuffer = static_cast<std::uint32_t>(bitBuffer & ((std::uint64_t{1} << bitCount) - 1));
    State.OutputPos = static_cast<std::uint16_t>(outputPos);
    return result;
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
            if (i + repeat > total) return ExtractCrcMismatch;  // this result is the format's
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
    std::uint8_t* const window = State.OutputWindow.get();
    while (!State.AbortFlag && !State.InputExhausted) {
        if (InflateFastGear && State.InputLast + 1 - State.InputPos >= static_cast<std::int32_t>(FastGearInputBytes)) {
            if (const auto result = DecodeFast(literalTable, distanceTable, literalBits, distanceBits)) return *result;
            continue;
        }

        // The careful gear: one symbol with the plain bit reader, which refills as needed.
        const HuffmanEntry* e = DecodeSymbol<false>(literalTable, literalBits);
        if (e == nullptr) return ExtractBadArchive;
        if (e->Op == OpLiteral) {
            window[State.OutputPos] = static_cast<std::uint8_t>(e->Value);
            State.OutputPos = static_cast<std::uint16_t>(State.OutputPos + 1);
            if (State.OutputPos == WindowSize && !FlushWindow<WindowSize>(State.OutputPos)) return ExtractWriteFailed;
            continue;
        }
        if (e->Op == OpEndOfBlock) return ExtractOk;  // the flags are not looked at again

        NeedBits(e->Op);
        const std::uint32_t length = e->Value + (State.BitBuffer & BitMasks[e->Op]);
        DropBits(e->Op);

        e = DecodeSymbol<false>(distanceTable, distanceBits);
        if (e == nullptr) return ExtractBadArchive;
        NeedBits(e->Op);
        const std::uint32_t distance = e->Value + (State.BitBuffer & BitMasks[e->Op]);
        DropBits(e->Op);

        std::uint32_t outputPos = State.OutputPos;
        if (!CopyMatch<WindowSize>(window, outputPos, outputPos - distance, length)) return ExtractWriteFailed;
        State.OutputPos = static_cast<std::uint16_t>(outputPos);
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

    std::uint8_t* const window = State.OutputWindow.get();
    while (length > 0 && !State.AbortFlag && !State.InputExhausted) {
        const std::int32_t inBlock = State.InputLast + 1 - State.InputPos;
        if (InflateFastGear && State.BitCount < 8 && inBlock > 0) {
            // Straight from the input block: no refill, so the flags cannot change meanwhile.
            std::uint32_t chunk = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(inBlock));
            chunk = std::min<std::uint32_t>(chunk, WindowSize - State.OutputPos);
            std::memcpy(window + State.OutputPos, State.InputBuffer.data() + State.InputPos, chunk);
            State.InputPos = static_cast<std::int16_t>(State.InputPos + chunk);
            State.OutputPos = static_cast<std::uint16_t>(State.OutputPos + chunk);
            length -= chunk;
        } else {
            // A byte still in the bit buffer, or the one that needs the next input block.
            --length;
            NeedBits(8);
            window[State.OutputPos] = static_cast<std::uint8_t>(State.BitBuffer);
            State.OutputPos = static_cast<std::uint16_t>(State.OutputPos + 1);
            DropBits(8);
        }
        if (State.OutputPos == WindowSize && !FlushWindow<WindowSize>(State.OutputPos)) return ExtractWriteFailed;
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
    return DecodeHuffmanData(literals.Lookup(), distances.Lookup(), literalBits, distanceBits);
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

    std::uint32_t last = 0;
    do {
        const ExtractResult result = DecodeBlock(last);
        if (result != ExtractOk) return result;  // the window is not flushed
    } while (last == 0);

    return FlushOutput(State.OutputPos) ? ExtractOk : ExtractWriteFailed;
}

}  // namespace zip
