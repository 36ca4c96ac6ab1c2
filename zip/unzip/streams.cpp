#include "zip/unzip/streams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/messages.h"
#include "zip/unzip/crc32.h"

namespace zip {

ExtractionState State;

void BeginEntry(const EntryStart& entry) {
    if (!State.OutputWindow) State.OutputWindow = std::make_unique_for_overwrite<std::uint8_t[]>(WindowSize);
    State.ArchiveFile = entry.ArchiveFile;
    State.OutputFile = entry.OutputFile;
    State.CompressedSize = entry.CompressedSize;
    State.UncompressedSize = entry.UncompressedSize;
    State.EntryFlags = entry.EntryFlags;
    State.ProgressWindow = entry.ProgressWindow;
    State.ProgressTag = entry.ProgressTag;
    State.CompressedRead = 0;
    State.InputExhausted = false;
    State.AbortFlag = false;
    State.LastPercent = 0;
    State.RunningCrc = 0xFFFFFFFF;
    State.OutputWritten = 0;
    State.OutputLimit = entry.OutputLimit;
    State.OutputOverLimit = false;
    State.OutputError = 0;
}

void UpdateCrc(const std::uint8_t* bytes, std::int32_t count) {
    // A negative count would become a huge size in the cast below.
    if (count <= 0) return;
    State.RunningCrc = crc32::Update(State.RunningCrc, bytes, static_cast<std::size_t>(count));
}

// Every pump point keeps its place (once per input block, per stored chunk, before each entry)
// and records its time, but the queue is drained only once per DrainIntervalMilliseconds. A
// drain that finds the queue empty is still a round trip to the window system's server under
// Wine (about 60 us), paid thousands of times per payload when every block drains; the tick
// count costs no such request. Paints and timer ticks then wait at most about one tick of the
// clock, which a display refreshing at 60 Hz does not show. (Unsigned differences: the tick
// count's wrap-around at 2^32 does not stop the drains.)
void PumpMessages() {
    const std::uint32_t now = platform::TickCount();
    State.LastPumpTime = now;
    if (now - State.LastDrainTime < DrainIntervalMilliseconds) return;
    State.LastDrainTime = now;
    platform::DrainMessageQueue(State.ProgressWindow);
}

void DrainMessagesNow(std::uint16_t dialogWindow) {
    State.LastDrainTime = platform::TickCount();
    platform::DrainMessageQueue(dialogWindow);
}

void ReportProgress() {
    // Guards the divisions below against a zero divisor.
    if (State.CompressedSize == 0) return;
    // Integer arithmetic while the product fits in 32 bits, floating point above.
    std::int64_t quotient;
    if (State.CompressedRead <= 1000000) {
        quotient = State.CompressedRead * 100 / State.CompressedSize;
    } else {
        quotient = static_cast<std::int64_t>(
            std::trunc(static_cast<double>(State.CompressedRead) * 100.0 / State.CompressedSize));
    }
    std::uint16_t percent = static_cast<std::uint16_t>(quotient);
    // Whole-block reads take CompressedRead past CompressedSize.
    if (percent > 100) percent = 100;
    // With a size of 4096, the first refill computes 0 and stops here; the second computes 2048 *
    // 100 / 4096 = 50 and reports it. The window or key is therefore asked about an abort only
    // when the percentage changes.
    if (percent == static_cast<std::int32_t>(State.LastPercent)) return;
    State.LastPercent = static_cast<std::int16_t>(percent);
    if (State.ProgressListener) State.ProgressListener(percent);

    if (State.ProgressWindow != 0) {
        std::uint16_t cell = percent;  // the receiver writes here, not into LastPercent
        platform::SendProgressCommand(State.ProgressWindow, State.ProgressTag, &cell);
        State.AbortFlag = cell == 0xFFFF;
    } else if (State.ProgressTag != 0) {
        State.AbortFlag = platform::KeyIsDown(State.ProgressTag);
    }
}

// With a CompressedSize of 3000, the refills at 0 and 2048 bytes read the file; the next finds
// 4096 > 3002 and hands out filler.
void RefillInput() {
    // The limit is compared in 64 bits so that a size near 2^31 cannot wrap.
    if (!State.ReadingDescriptor && static_cast<std::int64_t>(State.CompressedSize) + 2 < State.CompressedRead) {
        // Past the entry's data: the buffer's current content is handed out again as filler.
        State.InputExhausted = true;
        State.InputLast = InputBlockSize - 1;
    } else {
        PumpMessages();
        ReportProgress();
        std::uint32_t n = 0;
        const std::uint32_t error = platform::ReadFile(State.ArchiveFile, State.InputBuffer.data(), InputBlockSize, n);
        if (error != 0 || n == 0) {
            // A full block is claimed even though nothing arrived, so the decoder keeps getting
            // bytes and CompressedRead still advances towards the limit.
            n = InputBlockSize;
            State.InputExhausted = true;
        }
        State.CompressedRead = static_cast<std::int32_t>(static_cast<std::uint32_t>(State.CompressedRead) + n);
        State.InputLast = static_cast<std::int32_t>(n) - 1;
    }
    State.InputPos = 0;
}

std::uint32_t InputConsumed() {
    const auto read = static_cast<std::uint32_t>(State.CompressedRead);
    // Input handed out as filler: every byte read before it was used.
    if (State.InputExhausted) return read;
    // With InputLast 2047, InputPos 2000 and BitCount 17, 48 + 2 = 50 bytes are unused, so 2048
    // read means 1998 consumed.
    const std::int64_t unused = std::max<std::int32_t>(State.InputLast + 1 - State.InputPos, 0) + State.BitCount / 8;
    return static_cast<std::uint32_t>(std::max<std::int64_t>(read - unused, 0));
}

bool FlushOutput(std::uint16_t n) { return WriteOutput(State.OutputWindow.get(), n); }

bool WriteOutput(const std::uint8_t* bytes, std::uint32_t n) {
    // Subtracting cannot wrap, as OutputWritten never passes the limit; adding n to OutputWritten
    // could wrap near NoOutputLimit.
    if (n > State.OutputLimit - State.OutputWritten) {
        State.OutputOverLimit = true;
        return false;
    }
    State.OutputWritten += n;
    std::uint32_t written = 0;
    const std::uint32_t error = platform::WriteFile(State.OutputFile, bytes, n, written);
    UpdateCrc(bytes, static_cast<std::int32_t>(n));
    if (State.OutputError == 0 && (error != 0 || written != n))
        State.OutputError = error != 0 ? error : platform::ErrorDiskFull;
    return error == 0 && written == n;
}

}  // namespace zip
