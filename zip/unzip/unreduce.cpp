// Unreduce: ZIP compression methods 2 to 5 ("reducing" with compression factor 1 to 4, APPNOTE
// section 5.3). Two stages:
// - a probabilistic byte coder: each byte value has a set of up to 63 likely followers; a byte
//   that is in the set of the byte read before it is sent as a short index behind a 0 flag bit,
//   any other byte as a 1 flag bit and 8 plain bits (no flag at all when the set is empty);
// - a run-length/copy expander over the resulting bytes, with 144 (0x90) as its escape:
//   144 0 is a literal 144; 144 V [X] D is a copy whose length comes from the low bits of V
//   (plus the extra byte X when those bits are all ones) and whose distance comes from the high
//   bits of V and the byte D.
//
// Format notes:
// - The "byte read before" that selects the follower set is every byte the first stage yields,
//   escape, length and distance bytes included, not only the bytes written.
// - The stream has no end marker: decoding stops at the uncompressed size (a last copy may run
//   past it and is written whole) or when the input runs out.
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>

#include "zip/unzip/block_bits.h"
#include "zip/unzip/decoders.h"
#include "zip/unzip/gears.h"
#include "zip/unzip/lz_window.h"
#include "zip/unzip/results.h"
#include "zip/unzip/streams.h"
#include "zip/unzip/table_blocks.h"
#include "zip/unzip/unreduce_internal.h"

namespace zip {
namespace {

constexpr int FollowerSetSize = 64;  // entries per set; a stream's count is 0..63

struct SetsRelease {
    void operator()(std::uint16_t* sets) const { TableBlocks.release(sets); }
};
// 256 sets of 64 entries, one set per byte value, allocated and zero-filled per call (so an
// entry beyond a set's count reads as 0) and released when the call returns.
std::unique_ptr<std::uint16_t[], SetsRelease> FollowerSets;
constexpr int ReduceWindowSize = 16384;

std::array<std::uint8_t, 256> FollowerCounts{};
std::int32_t ReduceFactor = 0;  // method - 1: 1..4

// Indexed by the compression factor 1..4 (entry 0 unused). After the escape byte 144, a byte V
// carries the copy length in its low bits (ReduceLengthMask) and the high part of the distance
// above them; the longest distance is 256 << factor.
constexpr std::array<std::uint8_t, 5> ReduceLengthMask = {0, 127, 63, 31, 15};
constexpr std::array<std::uint8_t, 5> ReduceDistanceShift = {0, 7, 6, 5, 4};
constexpr std::array<std::uint8_t, 5> ReduceDistanceMask = {0, 1, 3, 7, 15};
static_assert(ReduceLengthMask[4] == 15 && ReduceDistanceShift[4] == 4 && ReduceDistanceMask[4] == 15);
static_assert(((ReduceDistanceMask[1] + 1) << 8) == 512 && ((ReduceDistanceMask[4] + 1) << 8) == 4096);

constexpr std::uint8_t EscapeByte = 144;
constexpr int ShortestCopy = 3;

// Releases FollowerSets on every return path of Unreduce.
struct FollowerSetsRelease {
    ~FollowerSetsRelease() { FollowerSets.reset(); }
};

std::uint8_t ReadPlainByte() {
    NeedBits(8);
    const auto value = static_cast<std::uint8_t>(State.BitBuffer);
    DropBits(8);
    return value;
}

// The first stage: the next byte, coded against the follower set of `last`.
std::uint8_t ReadReducedByte(std::uint8_t last) {
    const int count = FollowerCounts[last];
    if (count == 0) return ReadPlainByte();
    NeedBits(1);
    const bool plain = (State.BitBuffer & 1) != 0;
    DropBits(1);
    if (plain) return ReadPlainByte();
    const std::uint8_t width = FollowerIndexBits[count];
    NeedBits(width);
    // An index at or beyond the count reads a zero entry of the set.
    const unsigned index = State.BitBuffer & BitMasks[width];
    DropBits(width);
    return static_cast<std::uint8_t>(FollowerSets[last * FollowerSetSize + index]);
}

// Reads the 256 follower sets that open the compressed data, for byte values 255 down to 0.
void LoadFollowerSets() {
    for (int value = 255; value >= 0; --value) {
        NeedBits(6);
        const int count = static_cast<int>(State.BitBuffer & 63);
        DropBits(6);
        FollowerCounts[value] = static_cast<std::uint8_t>(count);
        for (int j = 0; j < count; ++j) FollowerSets[value * FollowerSetSize + j] = ReadPlainByte();
    }
}

// The second stage: the run-length/copy expander over the bytes of the first stage, writing into
// the first 16384 bytes of State.OutputWindow. Both gears of the loop run it.
struct Expander {
    std::uint8_t* window;
    std::uint32_t position;
    std::int32_t remaining;
    unsigned lengthMask;
    unsigned distanceShift;
    unsigned distanceMask;
    enum { Literal, AfterEscape, LengthByte, DistanceByte } escape;
    unsigned v;
    unsigned length;
};

// Takes one byte of the first stage. False when a flush failed (the entry ends at once).
[[gnu::always_inline]] inline bool Expand(Expander& e, std::uint8_t x) {
    switch (e.escape) {
    case Expander::Literal:
        if (x == EscapeByte) {
            e.escape = Expander::AfterEscape;
            return true;
        }
        break;
    case Expander::AfterEscape:
        if (x != 0) {
            e.v = x;
            e.length = e.v & e.lengthMask;
            e.escape = e.length == e.lengthMask ? Expander::LengthByte : Expander::DistanceByte;
            return true;
        }
        x = EscapeByte;  // 144 0: a literal 144
        e.escape = Expander::Literal;
        break;
    case Expander::LengthByte:
        e.length += x;
        e.escape = Expander::DistanceByte;
        return true;
    case Expander::DistanceByte: {
        const std::uint32_t count = e.length + ShortestCopy;  // 3..385
        const std::uint32_t distance = ((e.v >> e.distanceShift) & e.distanceMask) * 256 + x + 1;
        e.remaining -= static_cast<std::int32_t>(count);
        e.escape = Expander::Literal;
        return CopyMatch<ReduceWindowSize>(e.window, e.position, e.position - distance, count);
    }
    }
    e.window[e.position++] = x;
    --e.remaining;
    return e.position < ReduceWindowSize || FlushWindow<ReduceWindowSize>(e.position);
}

// The most bits one byte of the first stage takes: a flag bit and 8 plain bits.
constexpr std::uint32_t MaxReducedByteBits = 9;

// The fast gear of the loop: the first stage read through a local bit buffer (BlockBits), without
// a branch on the flag bit. Runs until the entry's size is reached or the input block runs low;
// it never refills (block_bits.h), so the end-of-input and abort flags cannot change while it
// runs. False when a flush failed. Kept out of line, so that its loop has the registers to itself.
[[gnu::noinline]] bool ExpandFast(Expander& expander, std::uint8_t& lastByte) {
    // Per byte value: whether its follower set is empty, and the bits of an index into it.
    std::array<std::uint8_t, 256> hasSet;
    std::array<std::uint8_t, 256> indexBits;
    for (int value = 0; value < 256; ++value) {
        hasSet[value] = FollowerCounts[value] != 0;
        indexBits[value] = FollowerIndexBits[FollowerCounts[value]];
    }
    const std::uint16_t* const sets = FollowerSets.get();
    BlockBits bits;
    Expander e = expander;
    unsigned last = lastByte;
    bool written = true;
    while (e.remaining > 0) {
        if (bits.Count() < MaxReducedByteBits && !bits.TopUp()) break;
        const std::uint64_t b = bits.Bits();
        // An empty set: 8 plain bits. Else a flag bit: 1 and 8 plain bits, or 0 and an index.
        const unsigned flagged = hasSet[last];
        const unsigned width = indexBits[last];
        const bool plain = flagged == 0 || (b & 1) != 0;
        const unsigned plainValue = static_cast<unsigned>(b >> flagged) & 0xFF;
        const unsigned setValue = sets[last * FollowerSetSize + ((b >> 1) & BitMasks[width])];
        const unsigned x = plain ? plainValue : setValue;
        bits.Drop(plain ? 8 + flagged : 1 + width);
        if (!Expand(e, static_cast<std::uint8_t>(x))) {
            written = false;
            break;
        }
        last = x;
    }
    bits.Return();
    expander = e;
    lastByte = static_cast<std::uint8_t>(last);
    return written;
}

}  // namespace

ExtractResult Unreduce(int method) {
    assert(method >= 2 && method <= 5);
    State.InputExhausted = false;
    State.BitBuffer = 0;
    State.BitCount = 0;
    State.InputPos = 0;
    State.InputLast = -1;

    constexpr std::size_t SetsBytes = 256 * FollowerSetSize * sizeof(std::uint16_t);
    FollowerSets.reset(static_cast<std::uint16_t*>(TableBlocks.allocate(SetsBytes)));
    // Reported like Inflate's out-of-memory: the entry could not be decoded.
    if (FollowerSets == nullptr) return ExtractReadFailed;
    std::memset(FollowerSets.get(), 0, SetsBytes);
    FollowerSetsRelease release;
    ReduceFactor = method - 1;

    LoadFollowerSets();

    Expander e{};
    e.window = State.OutputWindow.get();
    std::memset(e.window, 0, ReduceWindowSize);  // a distance before the entry's first byte reads zeros
    e.position = 0;
    e.remaining = State.UncompressedSize;
    e.lengthMask = ReduceLengthMask[ReduceFactor];
    e.distanceShift = ReduceDistanceShift[ReduceFactor];
    e.distanceMask = ReduceDistanceMask[ReduceFactor];
    e.escape = Expander::Literal;
    std::uint8_t last = 0;

    const bool fast = CurrentGear() != Gear::Plain;
    while (e.remaining > 0 && !State.InputExhausted && !State.AbortFlag) {
        if (fast && BlockBits::Available()) {
            if (!ExpandFast(e, last)) return ExtractWriteFailed;
            continue;
        }
        // The refilling step: one byte through the plain bit reader, which refills as needed.
        const std::uint8_t x = ReadReducedByte(last);
        if (!Expand(e, x)) return ExtractWriteFailed;
        last = x;
    }

    // An abort leaves the last partial window unwritten, as in the other decoders.
    if (State.AbortFlag) return ExtractAborted;
    return FlushOutput(static_cast<std::uint16_t>(e.position)) ? ExtractOk : ExtractWriteFailed;
}

}  // namespace zip
