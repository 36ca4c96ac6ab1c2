// Explode: ZIP compression method 6 ("imploding", APPNOTE section 5.4). LZ77 over a 4096- or
// 8192-byte dictionary (flag bit 1), with copy lengths, distances and, when flag bit 2 is set,
// literal bytes coded by Shannon-Fano trees stored at the start of the entry.
//
// Format notes:
// - The entry starts, byte-aligned, with the tree descriptions: literal (only with flag bit 2),
//   length, distance. Each is a count byte and that many + 1 bytes, each giving a code length
//   (low nibble + 1) and how many consecutive symbols have it (high nibble + 1).
// - The Shannon-Fano codes are those of the canonical code for the same lengths with every bit
//   inverted, so the canonical tables of the table builder serve when indexed with the
//   complement of the bit buffer.
// - A copy sends the low 7 (8K) or 6 (4K) distance bits plainly before the distance code, and
//   its length code after it. Length symbol 63 is followed by a byte added to the length.
// - No end marker: decoding stops at the uncompressed size; a last copy may run past it and is
//   written whole.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "zip/unzip/huffman.h"

#include "zip/unzip/block_bits.h"
#include "zip/unzip/decoders.h"
#include "zip/unzip/gears.h"
#include "zip/unzip/lz_window.h"
#include "zip/unzip/results.h"
#include "zip/unzip/streams.h"

namespace zip {

namespace {

using ImplodeTable = std::array<std::uint16_t, 64>;

constexpr ImplodeTable MakeImplodeTable(int step, int offset) {
    ImplodeTable table{};
    for (int i = 0; i < 64; ++i) table[i] = static_cast<std::uint16_t>(step * i + offset);
    return table;
}

// Copy-length bases per length symbol: 3..66 with a literal tree, 2..65 without.
inline constexpr ImplodeTable LengthBaseLit = MakeImplodeTable(1, 3);
inline constexpr ImplodeTable LengthBaseNoLit = MakeImplodeTable(1, 2);
// Distance bases per distance symbol; the low 7 (8K dictionary) or 6 (4K) distance bits come
// before the symbol in the stream.
inline constexpr ImplodeTable DistanceBase8K = MakeImplodeTable(128, 1);
inline constexpr ImplodeTable DistanceBase4K = MakeImplodeTable(64, 1);
// Extra bits per symbol, given to the table builder for both the length and the distance tree:
// only length symbol 63 is followed by an extra byte added to the length.
constexpr ImplodeTable MakeImplodeExtraBits() {
    ImplodeTable table{};
    table[63] = 8;
    return table;
}
inline constexpr ImplodeTable ImplodeExtraBits = MakeImplodeExtraBits();

static_assert(LengthBaseLit[0] == 3 && LengthBaseLit[63] == 66);
static_assert(LengthBaseNoLit[0] == 2 && LengthBaseNoLit[63] == 65);
static_assert(DistanceBase8K[63] + 127 == 8192 && DistanceBase4K[63] + 63 == 4096);
static_assert(ImplodeExtraBits[62] == 0 && ImplodeExtraBits[63] == 8);

constexpr int LiteralLookupBits = 9;
constexpr int LengthLookupBits = 7;
// A wider first-level distance table pays off only for large entries.
constexpr int DistanceLookupBitsSmall = 7;
constexpr int DistanceLookupBitsLarge = 8;
constexpr std::int32_t LargeEntryCompressedSize = 200000;

// Fills lengths[0..count-1] from a tree description; ExtractBadArchive when the description
// over- or under-fills the count.
ExtractResult ReadTreeDescription(std::uint16_t* lengths, int count) {
    const int bytes = ReadInputByte() + 1;
    int filled = 0;
    for (int i = 0; i < bytes; ++i) {
        const std::uint8_t c = ReadInputByte();
        const auto codeLength = static_cast<std::uint16_t>((c & 15) + 1);
        const int repeat = (c >> 4) + 1;
        if (filled + repeat > count) return ExtractBadArchive;  // overfills the tree
        for (int k = 0; k < repeat; ++k) lengths[filled++] = codeLength;
    }
    return filled == count ? ExtractOk : ExtractBadArchive;  // leaves symbols without a code
}

struct TableRelease {
    void operator()(HuffmanEntry* table) const { FreeHuffmanTable(table); }
};
using TableOwner = std::unique_ptr<HuffmanEntry, TableRelease>;

// Reads one tree description and builds its table. False for a description that over- or
// under-fills the tree, and for any code set the builder does not call complete: an
// incomplete Shannon-Fano tree is damage, and its table is released at once.
bool ReadTree(std::uint16_t* lengths, int count, std::uint16_t simpleCount, const std::uint16_t* bases,
              TableOwner& owner, std::int32_t& width) {
    if (ReadTreeDescription(lengths, count) != ExtractOk) return false;
    HuffmanEntry* table = nullptr;
    const TableResult result = BuildHuffmanTable(lengths, static_cast<std::uint16_t>(count), simpleCount, bases,
                                                 bases != nullptr ? ImplodeExtraBits.data() : nullptr, table, width);
    if (result == TableComplete || result == TableIncomplete) owner.reset(table);
    return result == TableComplete;
}

// The decoding tables of an entry and their root widths.
struct ExplodeCodes {
    const HuffmanEntry* literals;  // nullptr without a literal tree
    const HuffmanEntry* lengths;
    const HuffmanEntry* distances;
    std::uint32_t literalWidth;
    std::uint32_t lengthWidth;
    std::uint32_t distanceWidth;
};

// Where the output stands: the next position in the window and the bytes still to come.
struct ExplodeOutput {
    std::uint8_t* window;
    std::uint32_t position;
    std::int32_t remaining;
};

// One literal or copy, read through `bits` (PlainBits or BlockBits). ExtractOk to go on, or the
// failure that ends the entry.
template <bool LiteralTree, int DistanceLowBits, typename Bits>
[[gnu::always_inline]] inline ExtractResult ExplodeStep(const ExplodeCodes& codes, ExplodeOutput& out, Bits& bits) {
    bits.Need(1);
    const bool literal = (bits.Bits() & 1) != 0;
    bits.Drop(1);
    if (literal) {
        --out.remaining;
        std::uint8_t byte;
        if constexpr (LiteralTree) {
            const HuffmanEntry* entry = DecodeSymbol<true>(codes.literals, codes.literalWidth, bits);
            if (entry == nullptr) return ExtractBadArchive;
            byte = static_cast<std::uint8_t>(entry->Value);
        } else {
            bits.Need(8);
            byte = static_cast<std::uint8_t>(bits.Bits());
            bits.Drop(8);
        }
        out.window[out.position++] = byte;
        if (out.position == WindowSize && !FlushWindow<WindowSize>(out.position)) return ExtractWriteFailed;
        return ExtractOk;
    }

    bits.Need(DistanceLowBits);
    const auto lowBits = static_cast<std::uint32_t>(bits.Bits() & BitMasks[DistanceLowBits]);
    bits.Drop(DistanceLowBits);
    const HuffmanEntry* distance = DecodeSymbol<true>(codes.distances, codes.distanceWidth, bits);
    if (distance == nullptr) return ExtractBadArchive;
    const HuffmanEntry* length = DecodeSymbol<true>(codes.lengths, codes.lengthWidth, bits);
    if (length == nullptr) return ExtractBadArchive;
    std::uint32_t count = length->Value;
    if (length->Op != 0) {
        bits.Need(8);
        count += static_cast<std::uint32_t>(bits.Bits() & 0xFF);
        bits.Drop(8);
    }
    out.remaining -= static_cast<std::int32_t>(count);

    const std::uint32_t source = out.position - (lowBits + distance->Value);
    return CopyMatch<WindowSize>(out.window, out.position, source, count) ? ExtractOk : ExtractWriteFailed;
}

// The most bits one literal or copy takes: a flag bit, the low distance bits, a 16-bit distance
// code, a 16-bit length code and the extra length byte.
constexpr std::uint32_t MaxStepBits = 1 + 7 + 16 + 16 + 8;
static_assert(BlockBits::BitsAfterTopUp >= MaxStepBits);

// The fast gear: steps read through a local bit buffer (BlockBits) while the input block lasts.
// It never refills (block_bits.h), so the end-of-input and abort flags cannot change while it
// runs. Returns a failure, or ExtractOk when the entry's size is reached or the block runs low.
// Kept out of line, so that its loop has the registers to itself.
template <bool LiteralTree, int DistanceLowBits>
[[gnu::noinline]] ExtractResult ExplodeFast(const ExplodeCodes& tables, ExplodeOutput& output) {
    const ExplodeCodes codes = tables;
    ExplodeOutput out = output;
    BlockBits bits;
    ExtractResult result = ExtractOk;
    while (out.remaining > 0) {
        if (bits.Count() < MaxStepBits && !bits.TopUp()) break;
        result = ExplodeStep<LiteralTree, DistanceLowBits>(codes, out, bits);
        if (result != ExtractOk) break;
    }
    bits.Return();
    output = out;
    return result;
}

// The decoding loop of one variant. Kept out of line, one function per variant, so that each
// loop is optimised on its own rather than as a part of Explode.
template <bool LiteralTree, int DistanceLowBits>
[[gnu::noinline]] ExtractResult ExplodeLoop(const ExplodeCodes& codes) {
    State.BitBuffer = 0;
    State.BitCount = 0;
    ExplodeOutput out{State.OutputWindow.get(), 0, State.UncompressedSize};
    std::memset(out.window, 0, WindowSize);  // a distance before the entry's first byte reads zeros

    const bool fast = CurrentGear() != Gear::Plain;
    while (out.remaining > 0 && !State.AbortFlag && !State.InputExhausted) {
        if (fast && BlockBits::Available()) {
            if (const ExtractResult result = ExplodeFast<LiteralTree, DistanceLowBits>(codes, out);
                result != ExtractOk) {
                return result;
            }
            continue;
        }
        // The refilling step: one step with the plain bit reader, which refills as needed.
        PlainBits bits;
        if (const ExtractResult result = ExplodeStep<LiteralTree, DistanceLowBits>(codes, out, bits);
            result != ExtractOk) {
            return result;
        }
    }

    if (State.AbortFlag) return ExtractAborted;  // the last partial window is not written
    if (!FlushOutput(static_cast<std::uint16_t>(out.position))) return ExtractWriteFailed;
    return State.InputExhausted ? ExtractReadFailed : ExtractOk;
}

}  // namespace

ExtractResult Explode() {
    State.InputPos = 0;
    State.InputLast = -1;

    std::int32_t literalWidth = LiteralLookupBits;
    std::int32_t lengthWidth = LengthLookupBits;
    std::int32_t distanceWidth =
        State.CompressedSize > LargeEntryCompressedSize ? DistanceLookupBitsLarge : DistanceLookupBitsSmall;
    const bool literalTree = (State.EntryFlags & 4) != 0;
    const bool dictionary8K = (State.EntryFlags & 2) != 0;
    const std::uint16_t* distanceBases = dictionary8K ? DistanceBase8K.data() : DistanceBase4K.data();
    const std::uint16_t* lengthBases = literalTree ? LengthBaseLit.data() : LengthBaseNoLit.data();

    // Declared in this order so that they are released distance, length, literal.
    TableOwner literals;
    TableOwner lengths;
    TableOwner distances;
    std::uint16_t codeLengths[256];

    if (literalTree && !ReadTree(codeLengths, 256, 256, nullptr, literals, literalWidth)) return ExtractBadArchive;
    if (!ReadTree(codeLengths, 64, 0, lengthBases, lengths, lengthWidth)) return ExtractBadArchive;
    if (!ReadTree(codeLengths, 64, 0, distanceBases, distances, distanceWidth)) return ExtractBadArchive;

    const ExplodeCodes codes{literals.get(),
                             lengths.get(),
                             distances.get(),
                             static_cast<std::uint32_t>(literalTree ? literalWidth : 0),
                             static_cast<std::uint32_t>(lengthWidth),
                             static_cast<std::uint32_t>(distanceWidth)};
    // One decoding loop per variant: literal tree or plain literals, 8K or 4K dictionary.
    if (literalTree) return dictionary8K ? ExplodeLoop<true, 7>(codes) : ExplodeLoop<true, 6>(codes);
    return dictionary8K ? ExplodeLoop<false, 7>(codes) : ExplodeLoop<false, 6>(codes);
}

}  // namespace zip
