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
// Speed: in the fast gears, the symbols of a fixed or dynamic block are decoded by the fast loop
// (inflate_fast.cpp) while the current input block holds enough unread bytes, and by the
// refilling step here, one symbol at a time with the plain bit reader, which refills as needed;
// the plain gear runs the refilling step alone. gears.h maps the tables each of them reads.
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
#include "zip/unzip/inflate_fast_tables.h"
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

// A fixed or dynamic block's codes: their lengths, the multi-level tables' root widths (known
// before any table is built), and the multi-level tables once built.
struct BlockCodes {
    const std::uint16_t* literalLengths = nullptr;
    std::uint16_t literalCount = 0;
    const std::uint16_t* distanceLengths = nullptr;
    std::uint16_t distanceCount = 0;
    std::int32_t literalBits = 0;     // in: the wanted root width; out: the width used
    std::int32_t distanceBits = 0;    // likewise
    std::int32_t literalLongest = 0;  // the longest code of each set
    std::int32_t distanceLongest = 0;
    ExtractResult noMemory = ExtractBadArchive;  // what it means when a table cannot be allocated
    TableOwner literals;
    TableOwner distances;
    bool built = false;
};

// Builds the multi-level tables of `codes`. A literal/length code must be complete, a distance
// code may be incomplete.
ExtractResult BuildMultiLevelTables(BlockCodes& codes) {
    codes.built = true;
    TableResult result = BuildHuffmanTable(codes.literalLengths, codes.literalCount, 257, LengthBase.data(),
                                           LengthExtra.data(), codes.literals.table, codes.literalBits);
    if (result != TableComplete) {
        if (result != TableIncomplete) codes.literals.table = nullptr;  // nothing stays allocated on a failure
        return result == TableNoMemory ? codes.noMemory : ExtractBadArchive;
    }
    result = BuildHuffmanTable(codes.distanceLengths, codes.distanceCount, 0, DistanceBase.data(), DistanceExtra.data(),
                               codes.distances.table, codes.distanceBits);
    if (result != TableComplete && result != TableIncomplete) {
        codes.distances.table = nullptr;
        return result == TableNoMemory ? codes.noMemory : ExtractBadArchive;
    }
    return ExtractOk;
}

// The same decisions without building: the results BuildMultiLevelTables gives, short of running
// out of memory, and the root widths it uses.
ExtractResult CheckMultiLevelTables(BlockCodes& codes) {
    const TableResult literals =
        CheckHuffmanLengths(codes.literalLengths, codes.literalCount, codes.literalBits, codes.literalLongest);
    if (literals != TableComplete) return ExtractBadArchive;
    const TableResult distances =
        CheckHuffmanLengths(codes.distanceLengths, codes.distanceCount, codes.distanceBits, codes.distanceLongest);
    return distances == TableComplete || distances == TableIncomplete ? ExtractOk : ExtractBadArchive;
}

// A packed entry (inflate_fast_tables.h) as the leaf a multi-level table holds for the same code:
// the code's bits in the entry's level, then the extra bits that follow. False for a link or an
// invalid code.
bool PackedLiteralLeaf(std::uint32_t entry, HuffmanEntry& leaf) {
    if (entry & FastLiteral) {
        leaf = {OpLiteral, static_cast<std::uint8_t>(EntryDropBits(entry)), EntryLiteral(entry), nullptr};
    } else if (entry & FastExceptional) {
        if ((entry & (FastEndOfBlock | FastLink)) != FastEndOfBlock) return false;
        leaf = {OpEndOfBlock, static_cast<std::uint8_t>(EntryDropBits(entry)), 256, nullptr};
    } else {
        const std::uint32_t codeBits = EntryCodeBits(entry);
        leaf = {static_cast<std::uint8_t>(EntryDropBits(entry) - codeBits), static_cast<std::uint8_t>(codeBits),
                static_cast<std::uint16_t>(EntryLengthValue(entry)), nullptr};
    }
    return true;
}

bool PackedDistanceLeaf(std::uint32_t entry, HuffmanEntry& leaf) {
    if (entry & FastDistanceExceptional) return false;
    const std::uint32_t codeBits = EntryCodeBits(entry);
    leaf = {static_cast<std::uint8_t>(EntryDropBits(entry) - codeBits), static_cast<std::uint8_t>(codeBits),
            static_cast<std::uint16_t>(EntryDistanceValue(entry)), nullptr};
    return true;
}

constexpr bool IsLink(std::uint32_t entry, bool literals) {
    return literals
               ? (entry & (FastExceptional | FastLink)) == (FastExceptional | FastLink)
               : (entry & (FastDistanceExceptional | FastDistanceLink)) == (FastDistanceExceptional | FastDistanceLink);
}

// One symbol for the refilling step, with the bit reader's requests and drops of the multi-level
// look-up (DecodeSymbol): its root request comes first, then, as here, every bit of the code is
// dropped. The packed tables give the symbol when the code is no longer than the multi-level
// root (a packed root entry whose code is that short is the code's own entry, whatever the bits
// above it), and also for a longer code when the bit reader holds the longest code's bits
// already, so that none of the multi-level look-up's further requests would read anything.
// Otherwise, and for an invalid code, the multi-level tables decide, built on their first use.
// nullptr for an invalid code; `failure` set when the tables could not be built.
template <bool Literals>
const HuffmanEntry* RefillingSymbol(BlockCodes& codes, const std::uint32_t* packed, std::uint32_t packedBits,
                                  HuffmanEntry& leaf, ExtractResult& failure) {
    const auto packedLeaf = Literals ? PackedLiteralLeaf : PackedDistanceLeaf;
    const std::int32_t root = Literals ? codes.literalBits : codes.distanceBits;
    PlainBits bits;
    bits.Need(static_cast<std::uint32_t>(root));
    if (packed != nullptr) {
        std::uint32_t entry = packed[bits.Bits() & ((1u << packedBits) - 1)];
        if (packedLeaf(entry, leaf) && leaf.Bits <= root) {
            bits.Drop(leaf.Bits);
            return &leaf;
        }
        const std::int32_t longest = Literals ? codes.literalLongest : codes.distanceLongest;
        if (State.BitCount >= longest) {
            std::uint32_t consumed = 0;
            if (IsLink(entry, Literals)) {
                consumed = packedBits;
                const std::uint32_t offset = Literals ? EntryLengthValue(entry) : EntryDistanceValue(entry);
                entry = packed[offset + ((bits.Bits() >> packedBits) & ((1u << EntryCodeBits(entry)) - 1))];
            }
            if (packedLeaf(entry, leaf)) {
                leaf.Bits = static_cast<std::uint8_t>(leaf.Bits + consumed);
                bits.Drop(leaf.Bits);
                return &leaf;
            }
        }
    }
    if (!codes.built && (failure = BuildMultiLevelTables(codes)) != ExtractOk) return nullptr;
    const TableOwner& owner = Literals ? codes.literals : codes.distances;
    return DecodeSymbol<false>(owner.Lookup(), static_cast<std::uint32_t>(root), bits);
}

// The symbols of a fixed or dynamic block, up to its end-of-block code; the caller has checked
// the code lengths (CheckMultiLevelTables).
//
// The plain gear, the reference, decodes every symbol through the multi-level tables, built
// before the first symbol. The fast gears decode with the packed tables while the input block
// lasts; where it runs low, the refilling step looks up the packed tables too for every code no
// longer than the multi-level root (the bits requested and dropped are the same), and the
// multi-level tables are built only when a longer code or an invalid one comes up there. So a
// block needs them only when such a code meets an input block's end: the block's table results
// are decided beforehand from the code lengths alone (CheckHuffmanLengths), as the build would
// decide them.
ExtractResult DecodeHuffmanData(BlockCodes& codes, const FastTables& fastTables) {
    const Gear gear = CurrentGear();
    const bool fast = gear != Gear::Plain && fastTables.literals != nullptr;
    if (!fast) {
        if (const ExtractResult built = BuildMultiLevelTables(codes); built != ExtractOk) return built;
    }
    // The packed roots serve the refilling step only where they are at least as wide as the
    // multi-level roots, which they are unless every code is longer than the packed root.
    const std::uint32_t* literalPacked =
        fast && fastTables.literalBits >= static_cast<std::uint32_t>(codes.literalBits) ? fastTables.literals : nullptr;
    const std::uint32_t* distancePacked =
        fast && fastTables.distanceBits >= static_cast<std::uint32_t>(codes.distanceBits) ? fastTables.distances
                                                                                          : nullptr;
    while (!State.AbortFlag && !State.InputExhausted) {
        if (fast && FastInputAvailable(gear)) {
            if (const auto result = DecodeFast(fastTables, gear)) return *result;
            continue;
        }

        // The refilling step: one symbol with the plain bit reader, which refills as needed.
        HuffmanEntry leaf{};
        ExtractResult failure = ExtractOk;
        const HuffmanEntry* e = RefillingSymbol<true>(codes, literalPacked, fastTables.literalBits, leaf, failure);
        if (e == nullptr) return failure != ExtractOk ? failure : ExtractBadArchive;
        std::uint32_t outputPos = WindowStart + State.OutputPos;  // in the ring
        if (e->Op == OpLiteral) {
            Ring[outputPos++] = static_cast<std::uint8_t>(e->Value);
        } else {
            if (e->Op == OpEndOfBlock) return ExtractOk;  // the flags are not looked at again

            NeedBits(e->Op);
            const std::uint32_t length = e->Value + (State.BitBuffer & BitMasks[e->Op]);
            DropBits(e->Op);

            e = RefillingSymbol<false>(codes, distancePacked, fastTables.distanceBits, leaf, failure);
            if (e == nullptr) return failure != ExtractOk ? failure : ExtractBadArchive;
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
    // Distance codes 30 and 31 are unused: the fixed distance code is incomplete, which is normal.
    static constexpr std::array<std::uint16_t, FixedDistanceCount> FixedDistanceLengths = [] {
        std::array<std::uint16_t, FixedDistanceCount> lengths{};
        lengths.fill(5);
        return lengths;
    }();
    BlockCodes codes;
    codes.literalLengths = FixedLiteralLengths.data();
    codes.literalCount = MaxLiteralCodes;
    codes.distanceLengths = FixedDistanceLengths.data();
    codes.distanceCount = FixedDistanceCount;
    codes.literalBits = FixedLiteralLookupBits;
    codes.distanceBits = FixedDistanceLookupBits;
    // The fixed lengths are valid, so only memory can run out, and that reads as ExtractReadFailed
    // (the entry could not be decoded).
    codes.noMemory = ExtractReadFailed;
    if (const ExtractResult decided = CheckMultiLevelTables(codes); decided != ExtractOk) return decided;
    return DecodeHuffmanData(codes, FixedFastCodes());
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
    BlockCodes codes;
    codes.literalLengths = lengths.data();
    codes.literalCount = static_cast<std::uint16_t>(literalCount);
    codes.distanceLengths = lengths.data() + literalCount;
    codes.distanceCount = static_cast<std::uint16_t>(distanceCount);
    codes.literalBits = LiteralLookupBits;
    codes.distanceBits = DistanceLookupBits;
    if (const ExtractResult decided = CheckMultiLevelTables(codes); decided != ExtractOk) return decided;
    return DecodeHuffmanData(codes, DynamicFastCodes(lengths.data(), literalCount, distanceCount));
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
