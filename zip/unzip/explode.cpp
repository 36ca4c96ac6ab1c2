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
#include <optional>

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

// One symbol from the fast loop's bit buffer, which holds enough bits for it: the walk of
// DecodeSymbol<true> without NeedBits. nullptr for an unused code.
[[gnu::always_inline]] inline const HuffmanEntry* DecodeFastSymbol(const HuffmanEntry* table, std::uint32_t rootBits,
                                                                   BlockBits& bits) {
    const HuffmanEntry* e = &table[~bits.Bits() & BitMasks[rootBits]];
    while (e->Op > OpLiteral) {
        if (e->Op == OpInvalid) return nullptr;
        bits.Drop(e->Bits);
        e = &e->SubTable[~bits.Bits() & BitMasks[e->Op - OpLiteral]];
    }
    bits.Drop(e->Bits);
    return e;
}

// The most bits one literal or copy takes: a flag bit, the low distance bits, a 16-bit distance
// code, a 16-bit length code and the extra length byte.
constexpr std::uint32_t MaxStepBits = 1 + 7 + 16 + 16 + 8;
static_assert(BlockBits::BitsAfterTopUp >= MaxStepBits);

// The fast gear of a variant's loop: literals and copies read through a local bit buffer
// (BlockBits) while the input block lasts. No refill happens, so the end-of-input and abort flags
// cannot change while it runs. Returns a failure, or nothing when the entry's size is reached or
// the block runs low. Kept out of line, so that its loop has the registers to itself.
template <bool LiteralTree, int DistanceLowBits>
[[gnu::noinline]] std::optional<ExtractResult> ExplodeFast(const HuffmanEntry* literalTable,
                                                           const HuffmanEntry* lengthTable,
                                                           const HuffmanEntry* distanceTable,
                                                           std::uint32_t literalWidth, std::uint32_t lengthWidth,
                                                           std::uint32_t distanceWidth, std::uint32_t& windowPosition,
                                                           std::int32_t& remainingBytes) {
    std::uint8_t* const window = State.OutputWindow.get();
    std::uint32_t position = windowPosition;
    std::int32_t remaining = remainingBytes;
    BlockBits bits;
    std::optional<ExtractResult> result;
    while (remaining > 0) {
        if (bits.Count() < MaxStepBits && !bits.TopUp()) break;
        const bool literal = (bits.Bits() & 1) != 0;
        bits.Drop(1);
        if (literal) {
            --remaining;
            std::uint8_t byte;
            if constexpr (LiteralTree) {
                const HuffmanEntry* entry = DecodeFastSymbol(literalTable, literalWidth, bits);
                if (entry == nullptr) {
                    result = ExtractBadArchive;
                    break;
                }
                byte = static_cast<std::uint8_t>(entry->Value);
            } else {
                (void)literalTable;
                (void)literalWidth;
                byte = static_cast<std::uint8_t>(bits.Bits());
                bits.Drop(8);
            }
            window[position++] = byte;
            if (position == WindowSize && !FlushWindow<WindowSize>(position)) {
                result = ExtractWriteFailed;
                break;
            }
            continue;
        }

        const auto lowBits = static_cast<std::uint32_t>(bits.Bits() & BitMasks[DistanceLowBits]);
        bits.Drop(DistanceLowBits);
        const HuffmanEntry* distance = DecodeFastSymbol(distanceTable, distanceWidth, bits);
        if (distance == nullptr) {
            result = ExtractBadArchive;
            break;
        }
        const HuffmanEntry* length = DecodeFastSymbol(lengthTable, lengthWidth, bits);
        if (length == nullptr) {
            result = ExtractBadArchive;
            break;
        }
        std::uint32_t count = length->Value;
        if (length->Op != 0) {
            count += static_cast<std::uint32_t>(bits.Bits() & 0xFF);
            bits.Drop(8);
        }
        remaining -= static_cast<std::int32_t>(count);

        const std::uint32_t source = (position - (lowBits + distance->Value)) & (WindowSize - 1);
        if (source < position && position + count < WindowSize) {
            CopyBehind(window + position, window + source, position - source, count);
            position += count;
        } else if (!CopyMatch<WindowSize>(window, position, source, count)) {
            result = ExtractWriteFailed;
            break;
        }
    }
    bits.Return();
    windowPosition = position;
    remainingBytes = remaining;
    return result;
}

// The decoding loop of one variant. Kept out of line, one function per variant, so that each
// loop is optimised on its own rather than as a part of Explode.
template <bool LiteralTree, int DistanceLowBits>
[[gnu::noinline]] ExtractResult ExplodeLoop(const HuffmanEntry* literalTable, const HuffmanEntry* lengthTable,
                                            const HuffmanEntry* distanceTable, int literalWidth, int lengthWidth,
                                            int distanceWidth) {
    State.BitBuffer = 0;
    State.BitCount = 0;
    std::uint8_t* window = State.OutputWindow.get();
    std::memset(window, 0, WindowSize);  // a distance before the entry's first byte reads zeros
    std::uint32_t position = 0;
    std::int32_t remaining = State.UncompressedSize;

    const bool fast = CurrentGear() != Gear::Plain;
    while (remaining > 0 && !State.AbortFlag && !State.InputExhausted) {
        if (fast && BlockBits::Available()) {
            const std::optional<ExtractResult> failed = ExplodeFast<LiteralTree, DistanceLowBits>(
                literalTable, lengthTable, distanceTable, static_cast<std::uint32_t>(literalWidth),
                static_cast<std::uint32_t>(lengthWidth), static_cast<std::uint32_t>(distanceWidth), position,
                remaining);
            if (failed) return *failed;
            continue;
        }

        // The careful gear: one literal or copy with the plain bit reader, which refills as needed.
        NeedBits(1);
        const bool literal = (State.BitBuffer & 1) != 0;
        DropBits(1);
        if (literal) {
            --remaining;
            std::uint8_t byte;
            if constexpr (LiteralTree) {
                const HuffmanEntry* entry = DecodeSymbol<true>(literalTable, literalWidth);
                if (entry == nullptr) return ExtractBadArchive;
                byte = static_cast<std::uint8_t>(entry->Value);
            } else {
                NeedBits(8);
                byte = static_cast<std::uint8_t>(State.BitBuffer);
                DropBits(8);
            }
            window[position++] = byte;
            if (position == WindowSize && !FlushWindow<WindowSize>(position)) return ExtractWriteFailed;
            continue;
        }

        NeedBits(DistanceLowBits);
        const int lowBits = static_cast<int>(State.BitBuffer & BitMasks[DistanceLowBits]);
        DropBits(DistanceLowBits);
        const HuffmanEntry* distance = DecodeSymbol<true>(distanceTable, distanceWidth);
        if (distance == nullptr) return ExtractBadArchive;
        const std::uint32_t source = position - (static_cast<std::uint32_t>(lowBits) + distance->Value);

        const HuffmanEntry* length = DecodeSymbol<true>(lengthTable, lengthWidth);
        if (length == nullptr) return ExtractBadArchive;
        int count = length->Value;
        if (length->Op != 0) {
            NeedBits(8);
            count += static_cast<int>(State.BitBuffer & 0xFF);
            DropBits(8);
        }
        remaining -= count;

        if (!CopyMatch<WindowSize>(window, position, source, static_cast<std::uint32_t>(count)))
            return ExtractWriteFailed;
    }

    if (State.AbortFlag) return ExtractAborted;  // the last partial window is not written
    if (!FlushOutput(static_cast<std::uint16_t>(position))) return ExtractWriteFailed;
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

    // One decoding loop per variant: literal tree or plain literals, 8K or 4K dictionary.
    if (literalTree) {
        return dictionary8K ? ExplodeLoop<true, 7>(literals.get(), lengths.get(), distances.get(), literalWidth,
                                                   lengthWidth, distanceWidth)
                            : ExplodeLoop<true, 6>(literals.get(), lengths.get(), distances.get(), literalWidth,
                                                   lengthWidth, distanceWidth);
    }
    return dictionary8K ? ExplodeLoop<false, 7>(nullptr, lengths.get(), distances.get(), 0, lengthWidth, distanceWidth)
                        : ExplodeLoop<false, 6>(nullptr, lengths.get(), distances.get(), 0, lengthWidth, distanceWidth);
}

}  // namespace zip
