// Result codes of ExtractEntry, CopyStored and every decoder.
#pragma once

#include <cstdint>

namespace zip {

enum class ExtractResult : int {
    ExtractOk = 0,
    ExtractCrcMismatch = 1,
    ExtractWriteFailed = 2,
    ExtractReadFailed = 3,
    ExtractBadArchive = 4,
    ExtractAborted = 5,
    ExtractUnsupported = 6,
    ExtractEncrypted = 7,
    ExtractBusy = -1,
};
using enum ExtractResult;

// The size that marks an entry whose sizes are deferred to its data descriptor: 2^31 - 101.
inline constexpr std::int32_t UnknownSizeMark = 2147483547;
static_assert(UnknownSizeMark == 0x7FFFFF9B);

}  // namespace zip
