// The extraction engine's one working state and the stream primitives every decoder uses:
// compressed input in 2048-byte blocks read byte- or bit-wise (least significant bit first),
// output through the 32768-byte window with a running CRC-32, the message pump and progress.
//
// There is exactly one ExtractionState per process, and one entry is extracted at a time.
// BeginEntry opens it for an entry (ExtractEntry, and the harnesses that run one decoder); the
// decoders work on it directly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/files.h"

namespace zip {

inline constexpr int InputBlockSize = 2048;
inline constexpr int WindowSize = 32768;

// No size is declared for the entry: its output is not limited.
inline constexpr std::uint64_t NoOutputLimit = ~std::uint64_t{0};

struct ExtractionState {
    // Output buffer of the stored copy and of the legacy decoders, and their history window;
    // allocated per entry, not zero-filled: a decoder that reads history before the entry's
    // first byte zeroes it first. (Inflate has a window of its own.)
    std::unique_ptr<std::uint8_t[]> OutputWindow;
    bool BusyFlag = false;
    // Tick count at the start of the latest PumpMessages; never reset.
    std::uint32_t LastPumpTime = 0;
    // Tick count of the latest drain of the message queue (see PumpMessages); never reset.
    std::uint32_t LastDrainTime = 0;
    std::array<std::uint8_t, InputBlockSize> InputBuffer{};
    std::int16_t InputPos = 0;   // next byte to hand out
    std::int32_t InputLast = 0;  // last valid byte; -1 = empty, the next request refills
    std::uint16_t ProgressWindow = 0;
    std::int16_t ProgressTag = 0;
    // Hears each new percentage beside the progress window or key (the driver's progress report);
    // set for a whole walk of the driver, not per entry.
    std::function<void(std::uint16_t percent)> ProgressListener;
    std::uint16_t OutputPos = 0;  // bytes in OutputWindow not yet flushed
    std::uint32_t BitBuffer = 0;  // bit 0 is the next unread bit
    std::uint8_t BitCount = 0;
    platform::File ArchiveFile;
    platform::File OutputFile;
    std::int32_t CompressedSize = 0;  // or UnknownSizeMark
    std::int32_t CompressedRead = 0;  // runs ahead of what the decoder consumed: whole blocks
    std::int32_t UncompressedSize = 0;
    // The percentage last handed to the progress receiver. The receiver may store 0xFFFF into
    // it through the progress message to ask for an abort, hence the signed 16-bit cell.
    std::int16_t LastPercent = 0;
    std::uint32_t RunningCrc = 0;
    std::uint16_t EntryFlags = 0;
    bool AbortFlag = false;
    bool InputExhausted = false;
    // Set by ExtractEntry while it reads a data descriptor: the descriptor is read whole even
    // where it lies past the read limit of RefillInput.
    bool ReadingDescriptor = false;
    // Bytes flushed for this entry, and how many it may have: the size its directory entry
    // declares (NoOutputLimit when none is known). A flush that would pass the limit writes
    // nothing, fails, and sets OutputOverLimit: an entry never decodes to more than it declares.
    std::uint64_t OutputWritten = 0;
    std::uint64_t OutputLimit = NoOutputLimit;
    bool OutputOverLimit = false;
    // The Windows error of the entry's first failed write (ErrorDiskFull for a short one); 0 when none.
    std::uint32_t OutputError = 0;
};

extern ExtractionState State;

// What the extraction of one entry starts from.
struct EntryStart {
    platform::File ArchiveFile;       // positioned at the entry's compressed data
    platform::File OutputFile;        // open for writing
    std::int32_t CompressedSize = 0;  // or UnknownSizeMark, for both sizes
    std::int32_t UncompressedSize = 0;
    std::uint16_t EntryFlags = 0;
    std::uint16_t ProgressWindow = 0;  // see ReportProgress
    std::int16_t ProgressTag = 0;
    std::uint64_t OutputLimit = NoOutputLimit;  // see ExtractionState
};

// Opens State for one entry: the files, sizes, flags and progress receiver from `entry`; no
// compressed byte read yet, the abort flag down, the percentage at 0 and the CRC-32 preset.
// Allocates OutputWindow (not zero-filled) unless one is held already (ExtractEntry allocates its
// window before it opens anything). The busy flag and the input buffer's content are left as
// they are: the buffer is the filler handed out once the input is exhausted.
void BeginEntry(const EntryStart& entry);

// CRC-32 of ISO 3309 / ITU-T V.42 as ZIP uses it: reflected polynomial 0xEDB88320.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int round = 0; round < 8; ++round) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}
inline constexpr std::array<std::uint32_t, 256> CrcTable = MakeCrcTable();
static_assert(CrcTable[1] == 0x77073096u && CrcTable[255] == 0x2D02EF8Du);

// BitMasks[n] = 2^n - 1: the low n bits of BitBuffer are BitBuffer & BitMasks[n].
constexpr std::array<std::uint16_t, 17> MakeBitMasks() {
    std::array<std::uint16_t, 17> masks{};
    for (int n = 0; n <= 16; ++n) masks[n] = static_cast<std::uint16_t>((1u << n) - 1);
    return masks;
}
inline constexpr std::array<std::uint16_t, 17> BitMasks = MakeBitMasks();
static_assert(BitMasks[0] == 0 && BitMasks[9] == 511 && BitMasks[16] == 65535);

// Folds `count` bytes into State.RunningCrc; nothing happens for count <= 0.
void UpdateCrc(const std::uint8_t* bytes, std::int32_t count);
// The least time between two drains of the message queue, in milliseconds: about one tick of
// the Windows clock, and less than a frame of a 60 Hz display.
inline constexpr std::uint32_t DrainIntervalMilliseconds = 10;

// Stores the tick count in LastPumpTime, then drains the thread's message queue when at least
// DrainIntervalMilliseconds have passed since the last drain.
void PumpMessages();
// Drains the thread's message queue now, whatever the time: after the last entry of a walk, so
// that nothing posted while it ran stays queued.
void DrainMessagesNow(std::uint16_t dialogWindow);
// The progress protocol: a WM_COMMAND to ProgressWindow, or the ProgressTag key polled.
void ReportProgress();
// Reads the next block of up to 2048 bytes, or hands out the buffer again as filler once the
// input is exhausted (end of file, read error, or more than CompressedSize + 2 bytes read while
// no data descriptor is being read).
void RefillInput();
// The compressed bytes the entry's decoder has taken so far: what was read from the archive, less
// the rest of the input block and the whole bytes in the bit buffer that nobody used; all that
// was read once the input is exhausted.
std::uint32_t InputConsumed();
// Writes the first n bytes of OutputWindow and folds them into RunningCrc (also when the write
// fails). True when all n bytes were written. OutputPos is the caller's to reset. Past the
// entry's OutputLimit nothing is written or folded in, and the result is false.
bool FlushOutput(std::uint16_t n);
// FlushOutput of n bytes at `bytes` (at most 32768): for a decoder whose window is not
// OutputWindow itself.
bool WriteOutput(const std::uint8_t* bytes, std::uint32_t n);

inline std::uint8_t ReadInputByte() {
    if (State.InputPos > State.InputLast) RefillInput();
    return State.InputBuffer[static_cast<std::uint16_t>(State.InputPos++)];
}

// Afterwards BitCount >= n; n is at most 16, so BitCount never exceeds 23.
inline void NeedBits(std::uint8_t n) {
    while (State.BitCount < n) {
        State.BitBuffer |= static_cast<std::uint32_t>(ReadInputByte()) << State.BitCount;
        State.BitCount = static_cast<std::uint8_t>(State.BitCount + 8);
    }
}

// No check: callers drop only bits that NeedBits made available.
inline void DropBits(std::uint8_t n) {
    State.BitBuffer >>= n;
    State.BitCount = static_cast<std::uint8_t>(State.BitCount - n);
}

}  // namespace zip
