// The copy step shared by the LZ77 decoders that keep their own window position (Explode over
// the 32768-byte window, Unreduce over its first 16384 bytes).
#pragma once

#include <cstdint>
#include <cstring>

namespace zip {

// Moves one chunk of a match inside the window. The caller has cut the chunk so that neither
// the source nor the destination range crosses the window's end.
//
// Format note: while nothing has been flushed, a source at or after the destination lies before
// the first byte of the entry's output. Old compressors do emit such copies; the bytes they
// stand for are zeros (the window starts zero-filled, and the fill is written explicitly so that
// the result does not depend on what the window held).
inline void MoveWindowChunk(std::uint8_t* window, int to, int from, int chunk, bool neverFlushed) {
    if (neverFlushed && to <= from) {
        std::memset(window + to, 0, static_cast<std::size_t>(chunk));
    } else if (to < from || to - from >= chunk) {
        // Disjoint ranges, or a source ahead of the destination (behind the window's end, seen
        // from the current pass): an ascending copy is exactly memmove.
        std::memmove(window + to, window + from, static_cast<std::size_t>(chunk));
    } else if (to - from == 1) {
        std::memset(window + to, window[from], static_cast<std::size_t>(chunk));
    } else {
        // Overlapping ranges with the source behind: a distance shorter than the length repeats
        // the recent bytes, so the copy goes byte by byte, ascending.
        for (int i = 0; i < chunk; ++i) window[to + i] = window[from + i];
    }
}

}  // namespace zip
