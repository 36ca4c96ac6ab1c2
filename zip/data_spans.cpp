#include "zip/data_spans.h"

#include <iterator>

#include "zip/packdefs.h"

namespace zip {

DataSpan EntrySpan(std::uint32_t headerOffset, std::uint32_t packedSize) {
    const std::uint64_t data = packedSize == 0xFFFFFFFF ? 0 : packedSize;
    return {headerOffset, local::Size + data};
}

bool ClaimSpan(ClaimedSpans& claimed, DataSpan span) {
    const std::uint64_t end = span.Start + span.Length;
    // The spans are disjoint, so the last one that starts before `end` is also the one that
    // ends last among them: only it can reach into the new span.
    auto after = claimed.Ends.lower_bound(end);
    if (after != claimed.Ends.begin() && std::prev(after)->second > span.Start) return false;
    claimed.Ends.emplace(span.Start, end);
    return true;
}

}  // namespace zip
