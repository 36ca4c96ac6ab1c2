// Unshrink: ZIP compression method 1 ("shrinking", APPNOTE section 5.2), LZW with codes of 9 to
// 13 bits, least significant bit first. Code 256 escapes to a command: 1 widens the codes by one
// bit, 2 frees every leaf of the code tree (a partial clear). The table is never reset otherwise.
//
// Format notes:
// - The decoder defines each code one step behind the encoder: after reading code C it defines
//   (previous string + first byte of C's string). So the stream may name the code that is being
//   defined by this very step; its string is the previous string plus that string's first byte.
// - Freed codes are reused lowest first; the free list is kept in ascending order, so every code
//   below the list's head is in use.
// - The stream has no end marker. The decoder counts the compressed bits and stops once fewer
//   remain than one code of the current width; that is why deferred sizes cannot be decoded.
#include "zip/unzip/unshrink_internal.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "zip/unzip/decoders.h"
#include "zip/unzip/results.h"
#include "zip/unzip/streams.h"

namespace zip {

std::uint8_t* ShrinkParent = nullptr;
std::uint8_t* ShrinkSuffix = nullptr;
std::int16_t ShrinkFreeHead = 0;

namespace {

// The staging area and the string stack inside State.OutputWindow while Unshrink runs.
std::uint8_t* ShrinkStaging = nullptr;
std::uint8_t* ShrinkStack = nullptr;
std::int16_t ShrinkStagedCount = 0;

inline std::uint8_t& ShrinkSuffixOf(int code) { return ShrinkSuffix[code - ShrinkFirstCode]; }

// Writes the staged bytes. False when the write failed.
bool UnshrinkFlush() { return FlushOutput(static_cast<std::uint16_t>(ShrinkStagedCount)); }

// Stages one output byte; a full staging area is flushed. False when that flush failed.
bool UnshrinkPutByte(std::uint8_t byte) {
    ShrinkStaging[ShrinkStagedCount] = byte;
    ShrinkStagedCount = static_cast<std::int16_t>(ShrinkStagedCount + 1);
    if (ShrinkStagedCount < ShrinkStagingSize) return true;
    const bool written = UnshrinkFlush();
    ShrinkStagedCount = 0;
    return written;
}

constexpr int EscapeCode = 256;
constexpr int CommandWiden = 1;
constexpr int CommandPartialClear = 2;
constexpr int InitialWidth = 9;
constexpr int LongestWidth = 13;
constexpr int StackEmpty = ShrinkStackSize - 1;  // the stack top when nothing is stacked
// In-use parent entries are 0..8192. PartialClear frees a scanned code whose entry, once marked
// with bit 15 and unmarked again if it is a prefix, has bit 15 or bit 14 set: a leaf, or an entry
// that was negative (free) already.
constexpr std::uint16_t FreeBits = 0xC000;

// Stages the stacked bytes, positions top + 1 .. 8192, which are in output order.
bool UnshrinkPutStacked(int top) {
    int from = top + 1;
    while (from < ShrinkStackSize) {
        const int chunk = std::min(ShrinkStackSize - from, ShrinkStagingSize - ShrinkStagedCount);
        std::memcpy(ShrinkStaging + ShrinkStagedCount, ShrinkStack + from, static_cast<std::size_t>(chunk));
        from += chunk;
        ShrinkStagedCount = static_cast<std::int16_t>(ShrinkStagedCount + chunk);
        if (ShrinkStagedCount == ShrinkStagingSize) {
            const bool written = UnshrinkFlush();
            ShrinkStagedCount = 0;
            if (!written) return false;
        }
    }
    return true;
}

// Stacks the string of `code` behind its first byte and returns that first byte, or -1 when the
// parent chain is corrupt: it runs into a free entry, leaves the table (an entry that a partial
// clear on a damaged stream has turned into a large positive value), or is longer than the stack
// can hold (a loop). A valid string is at most 7938 bytes long, so the stack never overflows on
// valid input.
int StackString(int code, int previous, std::uint8_t previousFirst, int& top) {
    // Local copies: stores through the byte pointers could otherwise alias the module fields.
    std::uint8_t* const stack = ShrinkStack;
    const std::uint8_t* const suffixes = ShrinkSuffix - ShrinkFirstCode;
    int position = top;
    int walk = code;
    if (ShrinkParentOf(code) < 0) {
        // Not defined yet: the code being defined by this step (the KwKwK case).
        stack[position--] = previousFirst;
        walk = previous;
    }
    while (walk > EscapeCode) {
        if (walk > ShrinkLastCode || position < 0) return -1;
        stack[position--] = suffixes[walk];
        const int parent = ShrinkParentOf(walk);
        if (parent < 0) return -1;
        walk = parent;
    }
    top = position;
    return walk & 0xFF;
}

}  // namespace

void PartialClear() {
    const int head = ShrinkFreeHead;
    // Every code below the head is in use. A damaged stream can leave a head beyond the table;
    // the scan never leaves it.
    const int last = std::min(head - 1, ShrinkLastCode);
    if (last < ShrinkFirstCode) {
        ShrinkFreeHead = -1;
        return;
    }

    // Mark every scanned code as a leaf candidate, then unmark the prefixes of scanned codes.
    // Done as one pass over a local map: a scanned prefix keeps its entry without bit 15; a
    // prefix above the head (only in a damaged stream) has bit 15 of its entry cleared.
    std::array<bool, ShrinkLastCode + 1> isPrefix;
    std::fill(isPrefix.begin() + ShrinkFirstCode, isPrefix.begin() + last + 1, false);
    for (int c = ShrinkFirstCode; c <= last; ++c) {
        const int parent = static_cast<std::uint16_t>(ShrinkParentOf(c)) & 0x7FFF;
        if (parent <= EscapeCode || parent > ShrinkLastCode) continue;
        if (parent <= last) {
            isPrefix[parent] = true;
        } else {
            SetShrinkParent(parent,
                            static_cast<std::int16_t>(static_cast<std::uint16_t>(ShrinkParentOf(parent)) & 0x7FFF));
        }
    }

    // Free the leaves: every code whose entry would still have bit 15 or bit 14 set (a negative
    // entry is free already, or damaged), linked in ascending order.
    ShrinkFreeHead = -1;
    int lastFreed = 0;
    for (int c = ShrinkFirstCode; c <= last; ++c) {
        if (isPrefix[c]) {
            const auto entry = static_cast<std::uint16_t>(static_cast<std::uint16_t>(ShrinkParentOf(c)) & 0x7FFF);
            if ((entry & FreeBits) == 0) {
                SetShrinkParent(c, static_cast<std::int16_t>(entry));
                continue;
            }
        }
        if (lastFreed == 0) {
            ShrinkFreeHead = static_cast<std::int16_t>(c);
        } else {
            SetShrinkParent(lastFreed, static_cast<std::int16_t>(-c));
        }
        lastFreed = c;
    }
    // The freed codes, ascending, continue with the codes that were free before.
    if (lastFreed != 0) SetShrinkParent(lastFreed, static_cast<std::int16_t>(-head));
}

ExtractResult Unshrink() {
    if (State.CompressedSize == UnknownSizeMark) return ExtractUnsupported;

    State.InputPos = 0;
    State.InputLast = -1;
    State.OutputPos = 0;
    State.BitBuffer = 0;
    State.BitCount = 0;

    std::uint8_t* window = State.OutputWindow.get();
    std::memset(window, 0, WindowSize);
    ShrinkStaging = window;
    ShrinkParent = window + ShrinkParentOffset;
    ShrinkSuffix = window + ShrinkSuffixOffset;
    ShrinkStack = window + ShrinkStackOffset;
    for (int c = ShrinkFirstCode; c <= ShrinkLastCode; ++c) SetShrinkParent(c, static_cast<std::int16_t>(-(c + 1)));
    ShrinkFreeHead = ShrinkFirstCode;
    ShrinkStagedCount = 0;
    int top = StackEmpty;
    int width = InitialWidth;
    std::uint16_t mask = BitMasks[InitialWidth];

    // The first code is a literal and defines nothing.
    NeedBits(InitialWidth);
    int code = static_cast<int>(State.BitBuffer & mask);
    DropBits(InitialWidth);
    int previous = code;
    std::uint8_t first = static_cast<std::uint8_t>(code);
    if (!UnshrinkPutByte(first)) return ExtractWriteFailed;

    // Bits of compressed data not yet consumed. Kept in 64 bits so that no compressed size can
    // overflow it.
    std::int64_t budget = static_cast<std::int64_t>(State.CompressedSize) * 8 - InitialWidth;

    while (!State.AbortFlag && width <= budget) {
        NeedBits(static_cast<std::uint8_t>(width));
        code = static_cast<int>(State.BitBuffer & mask);
        DropBits(static_cast<std::uint8_t>(width));
        budget -= width;

        if (code == EscapeCode) {
            NeedBits(static_cast<std::uint8_t>(width));
            const int command = static_cast<int>(State.BitBuffer & mask);
            DropBits(static_cast<std::uint8_t>(width));
            budget -= width;
            if (command == CommandWiden) {
                if (++width > LongestWidth) return ExtractBadArchive;  // a fifth widening
                mask = BitMasks[width];
            } else if (command == CommandPartialClear) {
                PartialClear();
            } else {
                return ExtractBadArchive;  // no such command
            }
            continue;
        }

        if (code < EscapeCode) {
            first = static_cast<std::uint8_t>(code);
            if (!UnshrinkPutByte(first)) return ExtractWriteFailed;
        } else {
            const int stringFirst = StackString(code, previous, first, top);
            if (stringFirst < 0) return ExtractBadArchive;
            first = static_cast<std::uint8_t>(stringFirst);
            if (!UnshrinkPutByte(first) || !UnshrinkPutStacked(top)) return ExtractWriteFailed;
            top = StackEmpty;
        }

        // Define (previous string + first byte) as the next free code, if there is one.
        if (ShrinkFreeHead >= ShrinkFirstCode && ShrinkFreeHead <= ShrinkLastCode) {
            const int defined = ShrinkFreeHead;
            ShrinkFreeHead = static_cast<std::int16_t>(-ShrinkParentOf(defined));
            SetShrinkParent(defined, static_cast<std::int16_t>(previous));
            ShrinkSuffixOf(defined) = first;
        }
        previous = code;
    }

    if (State.AbortFlag) return ExtractAborted;  // the staged bytes are not written
    return UnshrinkFlush() ? ExtractOk : ExtractWriteFailed;
}

}  // namespace zip
