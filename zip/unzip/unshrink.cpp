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

// The regions of State.OutputWindow while Unshrink runs (see unshrink_internal.h), with the
// staging area's fill and the free list's head: each gear keeps them in locals.
struct ShrinkTables {
    std::uint8_t* staging;
    std::uint8_t* stack;
    std::uint8_t* suffixes;  // indexed by code
    std::uint8_t* parents;   // indexed by code, through ParentEntry
    int staged;
    int freeHead;
};

// Writes the staged bytes and empties the staging area. False when the write failed.
bool UnshrinkFlush(ShrinkTables& t) {
    const bool written = FlushOutput(static_cast<std::uint16_t>(t.staged));
    t.staged = 0;
    return written;
}

// Stages the stacked bytes, positions from .. 8192, which are in output order; a full staging
// area is flushed. False when a flush failed.
bool UnshrinkPutStacked(ShrinkTables& t, int from) {
    while (from < ShrinkStackSize) {
        const int chunk = std::min(ShrinkStackSize - from, ShrinkStagingSize - t.staged);
        std::memcpy(t.staging + t.staged, t.stack + from, static_cast<std::size_t>(chunk));
        from += chunk;
        t.staged += chunk;
        if (t.staged == ShrinkStagingSize && !UnshrinkFlush(t)) return false;
    }
    return true;
}

// The most bits one step takes: an escape and its command at the widest width.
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

// One code, read through `bits` (PlainBits or BlockBits): a command, or a string staged for
// output and the code it defines. ExtractOk to go on, or the failure that ends the entry.
template <typename Bits>
[[gnu::always_inline]] inline ExtractResult UnshrinkStep(ShrinkLoop& l, ShrinkTables& t, Bits& bits) {
    bits.Need(static_cast<std::uint32_t>(l.width));
    const int code = static_cast<int>(bits.Bits() & l.mask);
    bits.Drop(static_cast<std::uint32_t>(l.width));
    l.budget -= l.width;

    if (code == EscapeCode) {
        bits.Need(static_cast<std::uint32_t>(l.width));
        const int command = static_cast<int>(bits.Bits() & l.mask);
        bits.Drop(static_cast<std::uint32_t>(l.width));
        l.budget -= l.width;
        if (command == CommandWiden) {
            if (++l.width > LongestWidth) return ExtractBadArchive;  // a fifth widening
            l.mask = BitMasks[l.width];
        } else if (command == CommandPartialClear) {
            ShrinkFreeHead = static_cast<std::int16_t>(t.freeHead);
            PartialClear();
            t.freeHead = ShrinkFreeHead;
        } else {
            return ExtractBadArchive;  // no such command
        }
        return ExtractOk;
    }

    if (code < EscapeCode) {
        l.first = static_cast<std::uint8_t>(code);
        t.staging[t.staged++] = l.first;
        if (t.staged == ShrinkStagingSize && !UnshrinkFlush(t)) return ExtractWriteFailed;
    } else {
        // The string onto the stack, last byte first, then its first byte. The parent chain is
        // corrupt when it runs into a free entry, leaves the table (an entry that a partial clear
        // on a damaged stream has turned into a large positive value), or is longer than the
        // stack can hold (a loop). The entries are read unsigned, so that each step is one load:
        // a free (negative) entry reads as 0x8000 or more and is caught as a code beyond the
        // table.
        int position = StackEmpty;
        std::size_t walk = static_cast<std::size_t>(code);
        if (ParentEntry(t.parents, walk) >= 0x8000) {
            t.stack[position--] = l.first;  // the code being defined by this very step (KwKwK)
            walk = static_cast<std::size_t>(l.previous);
        }
        while (walk > EscapeCode) {
            if (walk > ShrinkLastCode || position < 0) return ExtractBadArchive;
            t.stack[position--] = t.suffixes[walk];
            walk = ParentEntry(t.parents, walk);
        }
        // A valid string has at most 7937 stacked bytes: there is room for the first one.
        l.first = static_cast<std::uint8_t>(walk);
        t.stack[position] = l.first;
        const int length = StackEmpty + 1 - position;
        if (t.staged + length < ShrinkStagingSize) {
            // The stack and the staging area lie apart, and no word reaches past the stack's
            // end (the window's end).
            CopyInWords(t.staging + t.staged, t.stack + position, static_cast<std::size_t>(length));
            t.staged += length;
        } else if (!UnshrinkPutStacked(t, position)) {
            return ExtractWriteFailed;
        }
    }

    // Define (previous string + first byte) as the next free code, if there is one.
    if (t.freeHead >= ShrinkFirstCode && t.freeHead <= ShrinkLastCode) {
        const auto defined = static_cast<std::size_t>(t.freeHead);
        t.freeHead = -static_cast<std::int16_t>(ParentEntry(t.parents, defined));
        SetParentEntry(t.parents, defined, static_cast<std::uint16_t>(l.previous));
        t.suffixes[defined] = l.first;
    }
    l.previous = code;
    return ExtractOk;
}

// The fast gear of the main loop: steps read through a local bit buffer (BlockBits), with the
// tables in locals. Runs until the bit budget is spent or the input block runs low; it never
// refills (block_bits.h), so the abort flag cannot change while it runs. Returns a failure, or ExtractOk to go
// on. Kept out of line, so that its loop has the registers to itself.
[[gnu::noinline]] ExtractResult UnshrinkFast(ShrinkLoop& loop, ShrinkTables& tables) {
    ShrinkLoop l = loop;
    ShrinkTables t = tables;
    BlockBits bits;
    ExtractResult result = ExtractOk;
    while (l.width <= l.budget) {
        if (bits.Count() < MaxStepBits && !bits.TopUp()) break;
        result = UnshrinkStep(l, t, bits);
        if (result != ExtractOk) break;
    }
    bits.Return();
    tables = t;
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
    const auto entryOf = [parents](int code) { return ParentEntry(parents, static_cast<std::size_t>(code)); };
    const auto setEntry = [parents](int code, std::uint16_t value) {
        SetParentEntry(parents, static_cast<std::size_t>(code), value);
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
    ShrinkParent = window + ShrinkParentOffset;
    ShrinkSuffix = window + ShrinkSuffixOffset;
    for (int c = ShrinkFirstCode; c <= ShrinkLastCode; ++c) SetShrinkParent(c, static_cast<std::int16_t>(-(c + 1)));
    ShrinkTables t{window,
                   window + ShrinkStackOffset,
                   ShrinkSuffix - ShrinkFirstCode,
                   ShrinkParent - 2 * ShrinkFirstCode,
                   0,
                   ShrinkFirstCode};
    ShrinkLoop l{InitialWidth, BitMasks[InitialWidth], 0, 0, 0};

    // The first code is a literal and defines nothing.
    NeedBits(InitialWidth);
    const int code = static_cast<int>(State.BitBuffer & l.mask);
    DropBits(InitialWidth);
    l.previous = code;
    l.first = static_cast<std::uint8_t>(code);
    t.staging[t.staged++] = l.first;

    // Bits of compressed data not yet consumed. Kept in 64 bits so that no compressed size can
    // overflow it.
    l.budget = static_cast<std::int64_t>(State.CompressedSize) * 8 - InitialWidth;

    const bool fast = CurrentGear() != Gear::Plain;
    while (!State.AbortFlag && l.width <= l.budget) {
        if (fast && BlockBits::Available()) {
            if (const ExtractResult result = UnshrinkFast(l, t); result != ExtractOk) return result;
            continue;
        }
        // The refilling step: one step with the plain bit reader, which refills as needed.
        PlainBits bits;
        if (const ExtractResult result = UnshrinkStep(l, t, bits); result != ExtractOk) return result;
    }

    if (State.AbortFlag) return ExtractAborted;  // the staged bytes are not written
    return UnshrinkFlush(t) ? ExtractOk : ExtractWriteFailed;
}

}  // namespace zip
