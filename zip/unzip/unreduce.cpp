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
#include <new>

#include "zip/unzip/decoders.h"
#include "zip/unzip/lz_window.h"
#include "zip/unzip/results.h"
#include "zip/unzip/streams.h"
#include "zip/unzip/unreduce_internal.h"

namespace zip {

std::unique_ptr<std::uint16_t[]> FollowerSets;

namespace {

constexpr int FollowerSetSize = 64;  // entries per set; a stream's count is 0..63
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

}  // namespace

ExtractResult Unreduce(int method) {
    assert(method >= 2 && method <= 5);
    State.InputExhausted = false;
    State.BitBuffer = 0;
    State.BitCount = 0;
    State.InputPos = 0;
    State.InputLast = -1;

    try {
        FollowerSets = std::make_unique<std::uint16_t[]>(256 * FollowerSetSize);  // zero-filled
    } catch (const std::bad_alloc&) {
        // Reported like Inflate's out-of-memory: the entry could not be decoded.
        return ExtractReadFailed;
    }
    FollowerSetsRelease release;
    ReduceFactor = method - 1;
    const unsigned lengthMask = ReduceLengthMask[ReduceFactor];
    const unsigned distanceShift = ReduceDistanceShift[ReduceFactor];
    const unsigned distanceMask = ReduceDistanceMask[ReduceFactor];

    LoadFollowerSets();

    std::uint8_t* window = State.OutputWindow.get();
    std::memset(window, 0, ReduceWindowSize);  // a distance before the entry's first byte reads zeros
    std::uint32_t position = 0;
    std::int32_t remaining = State.UncompressedSize;
    std::uint8_t last = 0;
    enum { Literal, AfterEscape, LengthByte, DistanceByte } escape = Literal;
    unsigned v = 0;
    unsigned length = 0;

    const auto writeByte = [&](std::uint8_t byte) {
        window[position++] = byte;
        return position < ReduceWindowSize || FlushWindow<ReduceWindowSize>(position);
    };

    while (remaining > 0 && !State.InputExhausted && !State.AbortFlag) {
        const std::uint8_t x = ReadReducedByte(last);
        switch (escape) {
        case Literal:
            if (x == EscapeByte) {
                escape = AfterEscape;
            } else {
                if (!writeByte(x)) return ExtractWriteFailed;
                --remaining;
            }
            break;
        case AfterEscape:
            if (x == 0) {
                if (!writeByte(EscapeByte)) return ExtractWriteFailed;
                --remaining;
                escape = Literal;
            } else {
                v = x;
                length = v & lengthMask;
                escape = length == lengthMask ? LengthByte : DistanceByte;
            }
            break;
        case LengthByte:
            length += x;
            escape = DistanceByte;
            break;
        case DistanceByte: {
            const std::uint32_t count = length + ShortestCopy;  // 3..385
            const std::uint32_t distance = ((v >> distanceShift) & distanceMask) * 256 + x + 1;
            remaining -= static_cast<std::int32_t>(count);
            if (!CopyMatch<ReduceWindowSize>(window, position, position - distance, count)) return ExtractWriteFailed;
            escape = Literal;
            break;
        }
        }
        last = x;
    }

    // An abort leaves the last partial window unwritten, as in the other decoders.
    if (State.AbortFlag) return ExtractAborted;
    return FlushOutput(static_cast<std::uint16_t>(position)) ? ExtractOk : ExtractWriteFailed;
}

}  // namespace zip
