// CopyStored, the decoder for method 0: the entry's bytes are copied from the archive to the
// output file in windows of 32768 bytes, read straight from the file rather than through the
// 2048-byte input buffer.
#include <algorithm>

#include "zip/unzip/decoders.h"
#include "zip/unzip/results.h"
#include "zip/unzip/streams.h"

namespace zip {

ExtractResult CopyStored() {
    while (State.CompressedRead < State.CompressedSize && !State.AbortFlag) {
        const auto n =
            static_cast<std::uint16_t>(std::min<std::int32_t>(State.CompressedSize - State.CompressedRead, WindowSize));
        std::uint32_t got = 0;
        // The local size promises more than the file holds, or the read failed.
        if (platform::ReadFile(State.ArchiveFile, State.OutputWindow.get(), n, got) != 0 || got < n) {
            return ExtractReadFailed;
        }
        if (!FlushOutput(n)) return ExtractWriteFailed;
        State.CompressedRead += n;
        PumpMessages();
        ReportProgress();
    }
    return State.AbortFlag ? ExtractAborted : ExtractOk;
}

}  // namespace zip
