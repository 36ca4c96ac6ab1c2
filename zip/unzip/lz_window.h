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

// Copies a match of `count` bytes from `source` to `position`, both taken modulo the window's
// size (a power of two), in chunks that cross neither end. After a chunk that fills the window,
// `flushFullWindow` writes it out and sets `position` (and `neverFlushed`) back; false when it
// failed, and the copy stops there.
template <int WindowBytes, typename Flush>
bool CopyMatch(std::uint8_t* window, std::uint16_t& position, std::uint16_t source, int count, const bool& neverFlushed,
               Flush&& flushFullWindow) {
    static_assert((WindowBytes & (WindowBytes - 1)) == 0 && WindowBytes <= 32768);
    while (count > 0) {
        source &= WindowBytes - 1;
        int chunk = WindowBytes - (source > position ? source : position);
        if (chunk > count) chunk = count;
        count -= chunk;
        MoveWindowChunk(window, position, source, chunk, neverFlushed);
        position = static_cast<std::uint16_t>(position + chunk);
        source = static_cast<std::uint16_t>(source + chunk);
        if (position == WindowBytes && !flushFullWindow()) return false;
    }
    return true;
}

}  // namespace zip
