// The parts of an archive that the entries extracted so far have read. Legitimate archives never
// share bytes between entries; an archive whose directory points several entries at one local
// header, or whose entries' data run over each other, makes a few kilobytes decode to gigabytes
// (an overlap bomb). Before it extracts an entry, the driver refuses it when the span its sizes
// declare meets a span claimed before; once the entry is decoded, it claims the bytes the entry
// used, which an overstated size does not inflate: the honest entry behind it is not lost.
#pragma once

#include <cstdint>
#include <map>

namespace zip {

// Disjoint spans of the archive file: start -> end (one past the last byte).
struct ClaimedSpans {
    std::map<std::uint64_t, std::uint64_t> Ends;
};

// The span of an entry: its local header's 30 fixed bytes and `dataSize` bytes of data (the
// compressed size its directory entry declares, or the bytes its decoder used; 0xFFFFFFFF, a
// size kept elsewhere, counts as 0). The name and extra field between them are left out, as
// their length is only known from the local header: the span is shorter than the truth, never
// longer, so that two entries laid side by side never meet.
struct DataSpan {
    std::uint64_t Start;
    std::uint64_t Length;
};
DataSpan EntrySpan(std::uint32_t headerOffset, std::uint32_t dataSize);

// True when `span` meets a span claimed before.
bool MeetsClaimed(const ClaimedSpans& claimed, DataSpan span);

// Claims `span`; spans claimed before that it meets are merged with it.
void Claim(ClaimedSpans& claimed, DataSpan span);

}  // namespace zip
