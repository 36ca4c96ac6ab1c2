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

#include "zip/unzip/block_bits.h"
#include "zip/unzip/decoders.h"
#include "zip/unzip/gears.h"
#include "zip/unzip/lz_window.h"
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
// that was negative (free) already. So it keeps exactly the prefixes whose entry has bit 14 clear.
constexpr unsigned KeepTestBit = 14;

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

// The most bits one step of the loop takes: an escape and its command at the widest width.
constexpr std::uint32_t MaxStepBits = 2 * LongestWidth;
static_assert(BlockBits::BitsAfterTopUp >= MaxStepBits);

// What the main loop carries from one code to the next.
struct ShrinkLoop {
    int width;
    std::uint16_t mask;
    int previous;
    std::uint8_t first;
    std::int64_t budget;
};

// The fast gear of the main loop: codes read through a local bit buffer (BlockBits), strings
// stacked and staged with local copies of the table's pointers. Runs until the bit budget is
// spent or the input block runs low; no refill happens, so the abort flag cannot change while it
// runs. Returns a failure, or ExtractOk to go on. Kept out of line, so that its loop has the
// registers to itself.
[[gnu::noinline]] ExtractResult UnshrinkFast(ShrinkLoop& loop) {
    std::uint8_t* const staging = ShrinkStaging;
    std::uint8_t* const stack = ShrinkStack;
    std::uint8_t* const suffixes = ShrinkSuffix - ShrinkFirstCode;
    std::uint8_t* const parents = ShrinkParent - 2 * ShrinkFirstCode;
    const auto parentOf = [parents](int code) {
        std::int16_t value;
        std::memcpy(&value, parents + 2 * code, sizeof value);
        return value;
    };
    ShrinkLoop l = loop;
    int staged = ShrinkStagedCount;
    int freeHead = ShrinkFreeHead;
    BlockBits bits;
    ExtractResult result = ExtractOk;

    while (l.width <= l.budget) {
        if (bits.Count() < MaxStepBits && !bits.TopUp()) break;
        const int code = static_cast<int>(bits.Bits() & l.mask);
        bits.Drop(static_cast<std::uint32_t>(l.width));
        l.budget -= l.width;

        if (code == EscapeCode) {
            const int command = static_cast<int>(bits.Bits() & l.mask);
            bits.Drop(static_cast<std::uint32_t>(l.width));
            l.budget -= l.width;
            if (command == CommandWiden) {
                if (++l.width > LongestWidth) {
                    result = ExtractBadArchive;  // a fifth widening
                    break;
                }
                l.mask = BitMasks[l.width];
            } else if (command == CommandPartialClear) {
                ShrinkFreeHead = static_cast<std::int16_t>(freeHead);
                PartialClear();
                freeHead = ShrinkFreeHead;
            } else {
                result = ExtractBadArchive;  // no such command
                break;
            }
            continue;
        }

        if (code < EscapeCode) {
            l.first = static_cast<std::uint8_t>(code);
            staging[staged++] = l.first;
            if (staged == ShrinkStagingSize) {
                ShrinkStagedCount = static_cast<std::int16_t>(staged);
                const bool written = UnshrinkFlush();
                staged = 0;
                if (!written) {
                    result = ExtractWriteFailed;
                    break;
                }
            }
        } else {
            // The string onto the stack, last byte first, then its first byte: as StackString.
            int position = StackEmpty;
            std::size_t walk = static_cast<std::size_t>(code);
            if (parentOf(code) < 0) {
                stack[position--] = l.first;  // the code being defined by this very step
                walk = static_cast<std::size_t>(l.previous);
            }
            // The entries are read unsigned, so that each step is one load: a free (negative)
            // entry reads as 0x8000 or more and is caught as a code beyond the table.
            bool corrupt = false;
            while (walk > EscapeCode) {
                if (walk > ShrinkLastCode || position < 0) {
                    corrupt = true;
                    break;
                }
                stack[position--] = suffixes[walk];
                std::uint16_t parent;
                std::memcpy(&parent, parents + 2 * walk, sizeof parent);
                walk = parent;
            }
            if (corrupt) {
                result = ExtractBadArchive;
                break;
            }
            // A valid string has at most 7937 stacked bytes: there is room for the first one.
            l.first = static_cast<std::uint8_t>(walk);
            stack[position] = l.first;
            const int length = StackEmpty + 1 - position;
            if (staged + length < ShrinkStagingSize) {
                // The stack and the staging area lie apart, and no word reaches past the stack's
                // end (the window's end).
                CopyInWords(staging + staged, stack + position, static_cast<std::size_t>(length));
                staged += length;
            } else {
                ShrinkStagedCount = static_cast<std::int16_t>(staged);
                const bool written = UnshrinkPutStacked(position - 1);
                staged = ShrinkStagedCount;
                if (!written) {
                    result = ExtractWriteFailed;
                    break;
                }
            }
        }

        // Define (previous string + first byte) as the next free code, if there is one.
        if (freeHead >= ShrinkFirstCode && freeHead <= ShrinkLastCode) {
            const int defined = freeHead;
            freeHead = -parentOf(defined);
            const auto previous = static_cast<std::int16_t>(l.previous);
            std::memcpy(parents + 2 * defined, &previous, sizeof previous);
            suffixes[defined] = l.first;
        }
        l.previous = code;
    }
    bits.Return();
    ShrinkStagedCount = static_cast<std::int16_t>(staged);
    ShrinkFreeHead = static_cast<std::int16_t>(freeHead);
    loop = l;
    return result;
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
    std::uint8_t* const parents = ShrinkParent - 2 * ShrinkFirstCode;
    const auto entryOf = [parents](int code) {
        std::uint16_t value;
        std::memcpy(&value, parents + 2 * code, sizeof value);
        return value;
    };
    const auto setEntry = [parents](int code, std::uint16_t value) {
        std::memcpy(parents + 2 * code, &value, sizeof value);
    };

    // Mark every scanned code as a leaf candidate, then unmark the prefixes of scanned codes.
    // Done as one pass over a local map: a scanned prefix keeps its entry without bit 15; a
    // prefix above the head (only in a damaged stream) has bit 15 of its entry cleared.
    // Entry 0 takes the marks of prefixes that are single bytes or lie outside the scan.
    std::array<std::uint8_t, ShrinkLastCode + 1> isPrefix;
    std::fill(isPrefix.begin() + ShrinkFirstCode, isPrefix.begin() + last + 1, std::uint8_t{0});
    const auto scanned = static_cast<unsigned>(last - ShrinkFirstCode);
    for (int c = ShrinkFirstCode; c <= last; ++c) {
        const unsigned parent = entryOf(c) & 0x7FFFu;
        const bool inScan = parent - ShrinkFirstCode <= scanned;
        isPrefix[inScan ? parent : 0] = 1;
        if (parent > static_cast<unsigned>(last) && parent <= ShrinkLastCode) [[unlikely]] {
            setEntry(static_cast<int>(parent), static_cast<std::uint16_t>(entryOf(static_cast<int>(parent)) & 0x7FFF));
        }
    }

    // Free the leaves: every code whose entry would still have bit 15 or bit 14 set (a negative
    // entry is free already, or damaged), linked in ascending order. Without branches: a kept
    // prefix gets its entry without bit 15, and every code is stored as the link of the last
    // freed code; a kept code's link is overwritten by the next freed code's, or by the old head
    // at the end. The first link goes into `headLink`: it holds -(the new head).
    std::uint8_t headLink[2] = {0, 0};
    std::uint8_t* lastLink = headLink;
    for (int c = ShrinkFirstCode; c <= last; ++c) {
        const std::uint16_t entry = entryOf(c);
        // 1 for a prefix whose entry, bit 15 aside, has bit 14 clear.
        const unsigned keep = isPrefix[c] & (((entry >> KeepTestBit) & 1u) ^ 1u);
        setEntry(c, static_cast<std::uint16_t>(entry & ~(keep << 15)));
        const auto link = static_cast<std::uint16_t>(-c);
        std::memcpy(lastLink, &link, sizeof link);
        lastLink = keep != 0 ? lastLink : parents + 2 * c;
    }
    if (lastLink == headLink) {
        ShrinkFreeHead = -1;  // nothing was freed
        return;
    }
    // The freed codes, ascending, continue with the codes that were free before.
    std::uint16_t firstLink;
    std::memcpy(&firstLink, headLink, sizeof firstLink);
    ShrinkFreeHead = static_cast<std::int16_t>(-static_cast<std::int16_t>(firstLink));
    const auto tail = static_cast<std::uint16_t>(-head);
    std::memcpy(lastLink, &tail, sizeof tail);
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
    ShrinkLoop l{InitialWidth, BitMasks[InitialWidth], 0, 0, 0};

    // The first code is a literal and defines nothing.
    NeedBits(InitialWidth);
    int code = static_cast<int>(State.BitBuffer & l.mask);
    DropBits(InitialWidth);
    l.previous = code;
    l.first = static_cast<std::uint8_t>(code);
    if (!UnshrinkPutByte(l.first)) return ExtractWriteFailed;

    // Bits of compressed data not yet consumed. Kept in 64 bits so that no compressed size can
    // overflow it.
    l.budget = static_cast<std::int64_t>(State.CompressedSize) * 8 - InitialWidth;

    const bool fast = CurrentGear() != Gear::Plain;
    while (!State.AbortFlag && l.width <= l.budget) {
        if (fast && BlockBits::Available()) {
            const ExtractResult result = UnshrinkFast(l);
            if (result != ExtractOk) return result;
            continue;
        }

        // The careful gear: one code with the plain bit reader, which refills as needed.
        NeedBits(static_cast<std::uint8_t>(l.width));
        code = static_cast<int>(State.BitBuffer & l.mask);
        DropBits(static_cast<std::uint8_t>(l.width));
        l.budget -= l.width;

        if (code == EscapeCode) {
            NeedBits(static_cast<std::uint8_t>(l.width));
            const int command = static_cast<int>(State.BitBuffer & l.mask);
            DropBits(static_cast<std::uint8_t>(l.width));
            l.budget -= l.width;
            if (command == CommandWiden) {
                if (++l.width > LongestWidth) return ExtractBadArchive;  // a fifth widening
                l.mask = BitMasks[l.width];
            } else if (command == CommandPartialClear) {
                PartialClear();
            } else {
                return ExtractBadArchive;  // no such command
            }
            continue;
        }

        if (code < EscapeCode) {
            l.first = static_cast<std::uint8_t>(code);
            if (!UnshrinkPutByte(l.first)) return ExtractWriteFailed;
        } else {
            const int stringFirst = StackString(code, l.previous, l.first, top);
            if (stringFirst < 0) return ExtractBadArchive;
            l.first = static_cast<std::uint8_t>(stringFirst);
            if (!UnshrinkPutByte(l.first) || !UnshrinkPutStacked(top)) return ExtractWriteFailed;
            top = StackEmpty;
        }

        // Define (previous string + first byte) as the next free code, if there is one.
        if (ShrinkFreeHead >= ShrinkFirstCode && ShrinkFreeHead <= ShrinkLastCode) {
            const int defined = ShrinkFreeHead;
            ShrinkFreeHead = static_cast<std::int16_t>(-ShrinkParentOf(defined));
            SetShrinkParent(defined, static_cast<std::int16_t>(l.previous));
            ShrinkSuffixOf(defined) = l.first;
        }
        l.previous = code;
    }

    if (State.AbortFlag) return ExtractAborted;  // the staged bytes are not written
    return UnshrinkFlush() ? ExtractOk : ExtractWriteFailed;
}

}  // namespace zip
