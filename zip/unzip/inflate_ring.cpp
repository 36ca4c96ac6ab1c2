// Inflate's output ring: its window flush and the copy of a match across the ring's start.
#include "zip/unzip/inflate_ring.h"

#include <cstring>

namespace zip {

alignas(64) std::array<std::uint8_t, RingSize + RingSlack> OutputRing;

bool FlushFullWindow(std::uint32_t& position) {
    if (!WriteOutput(Ring + WindowStart, WindowSize)) return false;
    if (WindowStart == 0) {
        WindowStart = WindowSize;
    } else {
        std::memcpy(Ring, Ring + RingSize, position - RingSize);
        position -= RingSize;
        WindowStart = 0;
        RingEndValid = true;
    }
    return true;
}

// The source's bytes before the ring's start, at its end, first; then the rest straight. Before
// the ring has wrapped, the ring's end holds no byte of this entry: it is zero-filled first, so
// that bytes before the entry's first byte read as zeros.
[[gnu::noinline]] void CopyAcrossRingStart(std::uint32_t position, std::uint32_t distance, std::uint32_t length) {
    if (!RingEndValid) {
        std::memset(Ring + WindowSize, 0, WindowSize);
        RingEndValid = true;
    }
    const std::uint32_t fromEnd = distance - position;  // source bytes before the ring's end
    const std::uint32_t chunk = std::min(fromEnd, length);
    // The ranges are apart: the source lies at least 32768 - 258 bytes after the destination.
    // Whole words may read into RingSlack and write past the chunk, into bytes that the rest of
    // the copy writes (from bytes before them) or that are dead.
    std::uint8_t* const to = Ring + position;
    const std::uint8_t* const from = Ring + RingSize - fromEnd;
    for (std::uint32_t done = 0; done < chunk; done += 8) Copy8(to + done, from + done);
    if (chunk < length) CopyStraight(to + chunk, distance, length - chunk);
}

}  // namespace zip
