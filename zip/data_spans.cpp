#include "zip/data_spans.h"

#include <algorithm>
#include <iterator>

#include "zip/packdefs.h"

namespace zip {

DataSpan EntrySpan(std::uint32_t headerOffset, std::uint32_t dataSize) {
    const std::uint64_t data = dataSize == 0xFFFFFFFF ? 0 : dataSize;
    return {headerOffset, local::Size + data};
}

bool MeetsClaimed(const ClaimedSpans& claimed, DataSpan span) {
    // The spans are disjoint, so the last one that starts before the span's end is also the one
    // that ends last among them: only it can reach into the span.
    const auto after = claimed.Ends.lower_bound(span.Start + span.Length);
    return after != claimed.Ends.begin() && std::prev(after)->second > span.Start;
}

void Claim(ClaimedSpans& claimed, DataSpan span) {
    std::uint64_t start = span.Start;
    std::uint64_t end = span.Start + span.Length;
    auto first = claimed.Ends.lower_bound(start);
    if (first != claimed.Ends.begin() && std::prev(first)->second > start) --first;
    auto last = first;
    for (; last != claimed.Ends.end() && last->first < end; ++last) {
        start = std::min(start, last->first);
        end = std::max(end, last->second);
    }
    claimed.Ends.erase(first, last);
    claimed.Ends.emplace(start, end);
}

}  // namespace zip
