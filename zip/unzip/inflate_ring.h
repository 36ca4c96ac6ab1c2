// Inflate's output ring: two 32768-byte windows. While one is being filled, the other holds the
// 32768 bytes before it, which is as far back as a match may reach; so the bytes after the write
// position up to the ring's end and round to the window behind are dead, and a copy may overrun
// its end by whole words. A full window is written out where it lies; the bytes a symbol wrote
// past the ring's end (into RingSlack) then move to the ring's start.
//
// Positions are offsets into the ring; WindowStart + State.OutputPos is the next byte's.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "zip/unzip/lz_window.h"
#include "zip/unzip/streams.h"

namespace zip {

inline constexpr std::uint32_t RingSize = 2 * WindowSize;

// The most bytes one step of the fast loop (inflate_fast.cpp) writes past the end of the window
// it fills: it starts at most one byte before the end, writes at most two literals before a
// length/distance pair, and CopyStraight writes a match of up to 258 bytes as whole words, at
// least three of them.
inline constexpr std::uint32_t LongestMatch = 258;
inline constexpr std::uint32_t MatchWordBytes = std::max<std::uint32_t>(3 * 8, (LongestMatch + 7) / 8 * 8);
inline constexpr std::uint32_t MaxStepOverrun = 2 + MatchWordBytes - 1;
// Room behind the second window for that overrun, in whole words: CopyAcrossRingStart reads it
// by words.
inline constexpr std::uint32_t RingSlack = (MaxStepOverrun + 7) / 8 * 8;
static_assert(MaxStepOverrun == 265 && RingSlack >= MaxStepOverrun);

// Defined in inflate_ring.cpp, not inline: an inline variable is a COMDAT, and a PE COMDAT of
// zeros takes its full size in the file (.data) where a plain one takes none (.bss).
alignas(64) extern std::array<std::uint8_t, RingSize + RingSlack> OutputRing;
inline std::uint8_t* const Ring = OutputRing.data();
// 0 or 32768: the window being filled; State.OutputPos counts from here.
inline std::uint32_t WindowStart = 0;
// Whether the bytes that a match reaching before the ring's start reads (at its end) are this
// entry's or zeros: false until the ring has wrapped or the second window was zero-filled.
inline bool RingEndValid = false;

// Writes the full window (position >= WindowStart + 32768) and moves on to the other one.
// False when the write failed.
bool FlushFullWindow(std::uint32_t& position);

// A match whose source starts before the ring's start: see inflate_ring.cpp.
void CopyAcrossRingStart(std::uint32_t position, std::uint32_t distance, std::uint32_t length);

// Copies a match with the result of LZ77's ascending byte-by-byte copy, where the source lies
// `distance` bytes behind `to` in the ring without wrapping. Whole words may run up to
// 23 bytes past the match's end, into dead bytes.
[[gnu::always_inline]] inline void CopyStraight(std::uint8_t* to, std::uint32_t distance, std::uint32_t length) {
    const std::uint8_t* from = to - distance;
    if (distance >= 8) {
        // Every load lies in bytes already final: before the destination, or written by an
        // earlier word of this copy.
        std::uint8_t* const end = to + length;
        Copy8(to, from);
        Copy8(to + 8, from + 8);
        Copy8(to + 16, from + 16);
        to += 24;
        from += 24;
        while (to < end) {
            Copy8(to, from);
            to += 8;
            from += 8;
        }
    } else {
        CopyBehind(to, from, distance, length);
    }
}

// The copy of a match of `length` bytes from `distance` bytes behind `position`.
[[gnu::always_inline]] inline void CopyMatchInRing(std::uint32_t position, std::uint32_t distance,
                                                   std::uint32_t length) {
    if (distance <= position) [[likely]] {
        CopyStraight(Ring + position, distance, length);
    } else {
        CopyAcrossRingStart(position, distance, length);
    }
}

}  // namespace zip
