// The LZ77 window of Explode and Unreduce: output goes into State.OutputWindow, written
// circularly and flushed whole each time it fills, and a match copies from the bytes behind the
// write position, possibly across the wrap. Explode uses all 32768 bytes, Unreduce the first
// 16384. The word copies at the top (Copy8, CopyInWords, CopyBehind) also serve Inflate's ring
// and Unshrink's staging of a string.
//
// Format note: a match may reach before the entry's first byte and then copies zeros (old
// compressors do emit such copies), so each decoder zero-fills its window when it starts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "zip/unzip/streams.h"

namespace zip {

inline void Copy8(std::uint8_t* to, const std::uint8_t* from) {
    std::uint64_t word;
    std::memcpy(&word, from, 8);
    std::memcpy(to, &word, 8);
}

inline void Copy4(std::uint8_t* to, const std::uint8_t* from) {
    std::uint32_t word;
    std::memcpy(&word, from, 4);
    std::memcpy(to, &word, 4);
}

// Copies `length` bytes by whole words (the last one may overlap the one before), with no load
// or store outside the two ranges. Each load must find its bytes final: the ranges lie apart, or
// the source is at least 8 bytes behind the destination.
inline void CopyInWords(std::uint8_t* to, const std::uint8_t* from, std::size_t length) {
    if (length >= 8) {
        std::size_t done = 0;
        for (; done + 8 <= length; done += 8) Copy8(to + done, from + done);
        if (done < length) Copy8(to + length - 8, from + length - 8);
    } else if (length >= 4) {
        Copy4(to, from);
        Copy4(to + length - 4, from + length - 4);
    } else {
        for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
    }
}

// The copy of a match whose source lies `distance` bytes behind the destination in the same
// pass over the window, with the result of LZ77's ascending byte-by-byte copy: a distance
// shorter than the length repeats the bytes just written. Nothing crosses the window's end,
// and no byte past the destination range is written: the window beyond it is history that
// later copies may still read.
inline void CopyBehind(std::uint8_t* to, const std::uint8_t* from, std::uint32_t distance, std::uint32_t length) {
    if (distance < 8) {
        if (distance == 1) {
            // A run of one byte: whole words of it, the last one ending exactly at the end.
            const std::uint64_t pattern = *from * std::uint64_t{0x0101010101010101};
            if (length >= 8) {
                std::uint32_t done = 0;
                for (; done + 8 <= length; done += 8) std::memcpy(to + done, &pattern, 8);
                if (done < length) std::memcpy(to + length - 8, &pattern, 8);
            } else {
                for (std::uint32_t i = 0; i < length; ++i) to[i] = *from;
            }
            return;
        }
        // A short period: lay down whole periods until the destination is 8 or more bytes
        // ahead of `from`. Copying from `from` at any multiple of the period gives the same
        // bytes, and from 8 bytes on the copy can go by words.
        while (distance < 8) {
            const std::uint32_t step = std::min(distance, length);
            for (std::uint32_t i = 0; i < step; ++i) to[i] = from[i];
            to += step;
            length -= step;
            distance *= 2;
            if (length == 0) return;
        }
    }
    // Every load lies wholly in bytes that are final already: before the destination, or
    // written by an earlier step of this copy.
    CopyInWords(to, from, length);
}

// One chunk of a copy, neither range crossing the window's end, with the result of the
// ascending byte-by-byte copy. A source after the destination lies in the previous pass over
// the window (or, before the first flush, in the zero fill); the ascending copy then reads only
// bytes not yet overwritten, as memmove does.
inline void CopyChunk(std::uint8_t* window, std::uint32_t to, std::uint32_t from, std::uint32_t length) {
    if (from > to) {
        std::memmove(window + to, window + from, length);
    } else if (from < to) {
        CopyBehind(window + to, window + from, to - from, length);
    }
    // from == to (a distance of the window's size): every byte is copied onto itself.
}

// Writes out a full window of `WindowBytes`; the next byte goes to its start again. False when
// the write failed.
template <std::uint32_t WindowBytes, typename Position>
inline bool FlushWindow(Position& position) {
    static_assert(WindowBytes <= WindowSize);
    if (!FlushOutput(static_cast<std::uint16_t>(WindowBytes))) return false;
    position = 0;
    return true;
}

// The copy of a match of `length` bytes from `source` to `position`, both taken modulo the
// window's size (a power of two), in chunks that end at the window's end for the destination
// as for the source; the window is flushed each time it is full. False when a flush failed:
// the copy stops there.
template <std::uint32_t WindowBytes>
[[gnu::always_inline]] inline bool CopyMatch(std::uint8_t* window, std::uint32_t& position, std::uint32_t source,
                                             std::uint32_t length) {
    static_assert((WindowBytes & (WindowBytes - 1)) == 0);
    source &= WindowBytes - 1;
    if (source < position && position + length < WindowBytes) {
        // The common case, one chunk with the source behind: the window's end is not reached.
        CopyBehind(window + position, window + source, position - source, length);
        position += length;
        return true;
    }
    while (length > 0) {
        source &= WindowBytes - 1;
        std::uint32_t chunk = WindowBytes - std::max(source, position);
        if (chunk > length) chunk = length;
        length -= chunk;
        CopyChunk(window, position, source, chunk);
        position += chunk;
        source += chunk;
        if (position == WindowBytes && !FlushWindow<WindowBytes>(position)) return false;
    }
    return true;
}

}  // namespace zip
