// The parts of an archive that the entries extracted so far have read. Legitimate archives never
// share bytes between entries; an archive whose directory points several entries at one local
// header, or whose entries' data run over each other, makes a few kilobytes decode to gigabytes
// (an overlap bomb). The driver claims each entry's span before it extracts the entry and
// refuses an entry whose span meets one claimed before.
#pragma once

#include <cstdint>
#include <map>

namespace zip {

// Disjoint spans of the archive file: start -> end (one past the last byte).
struct ClaimedSpans {
    std::map<std::uint64_t, std::uint64_t> Ends;
};

// The span an entry reads at the least: its local header's 30 fixed bytes and its compressed
// data (`packedSize` from the central directory; 0xFFFFFFFF, a size kept elsewhere, counts as 0).
// The name and extra field between them are left out, as their length is only known from the
// local header: the span is shorter than the truth, never longer, so that two entries laid
// side by side never meet.
struct DataSpan {
    std::uint64_t Start;
    std::uint64_t Length;
};
DataSpan EntrySpan(std::uint32_t headerOffset, std::uint32_t packedSize);

// Claims `span` and gives true when it meets no span claimed before; gives false and claims
// nothing otherwise.
bool ClaimSpan(ClaimedSpans& claimed, DataSpan span);

}  // namespace zip
