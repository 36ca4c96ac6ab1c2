#include "zip/unzip/streams.h"

#include <cmath>
#include <cstring>

#include "platform/messages.h"

namespace zip {

ExtractionState State;

namespace {

// Slicing by sixteen: SliceTables[k][b] is the CRC register contribution of byte b followed by
// k zero bytes, so sixteen input bytes are folded with sixteen independent look-ups per step
// instead of sixteen dependent ones. SliceTables[0] is CrcTable.
constexpr int SliceCount = 16;
constexpr std::array<std::array<std::uint32_t, 256>, SliceCount> MakeSliceTables() {
    std::array<std::array<std::uint32_t, 256>, SliceCount> tables{};
    tables[0] = CrcTable;
    for (int k = 1; k < SliceCount; ++k) {
        for (int b = 0; b < 256; ++b) {
            const std::uint32_t previous = tables[k - 1][b];
            tables[k][b] = (previous >> 8) ^ CrcTable[previous & 0xFF];
        }
    }
    return tables;
}
constexpr auto SliceTables = MakeSliceTables();

std::uint32_t LoadLittleEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

void UpdateCrc(const std::uint8_t* bytes, std::int32_t count) {
    if (count <= 0) return;
    std::uint32_t crc = State.RunningCrc;
    while (count >= SliceCount) {
        const std::uint32_t word0 = crc ^ LoadLittleEndian32(bytes);
        const std::uint32_t word1 = LoadLittleEndian32(bytes + 4);
        const std::uint32_t word2 = LoadLittleEndian32(bytes + 8);
        const std::uint32_t word3 = LoadLittleEndian32(bytes + 12);
        crc = SliceTables[15][word0 & 0xFF] ^ SliceTables[14][(word0 >> 8) & 0xFF] ^
              SliceTables[13][(word0 >> 16) & 0xFF] ^ SliceTables[12][word0 >> 24] ^
              SliceTables[11][word1 & 0xFF] ^ SliceTables[10][(word1 >> 8) & 0xFF] ^
              SliceTables[9][(word1 >> 16) & 0xFF] ^ SliceTables[8][word1 >> 24] ^
              SliceTables[7][word2 & 0xFF] ^ SliceTables[6][(word2 >> 8) & 0xFF] ^
              SliceTables[5][(word2 >> 16) & 0xFF] ^ SliceTables[4][word2 >> 24] ^
              SliceTables[3][word3 & 0xFF] ^ SliceTables[2][(word3 >> 8) & 0xFF] ^
              SliceTables[1][(word3 >> 16) & 0xFF] ^ SliceTables[0][word3 >> 24];
        bytes += SliceCount;
        count -= SliceCount;
    }
    while (count-- > 0) crc = CrcTable[(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
    State.RunningCrc = crc;
}

void PumpMessages() {
    State.LastPumpTime = platform::TickCount();
    platform::DrainMessageQueue(State.ProgressWindow);
}

void ReportProgress() {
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
    if (percent == static_cast<std::int32_t>(State.LastPercent)) return;
    State.LastPercent = static_cast<std::int16_t>(percent);

    if (State.ProgressWindow != 0) {
        std::uint16_t cell = percent;  // the receiver writes here, not into LastPercent
        platform::SendProgressCommand(State.ProgressWindow, State.ProgressTag, &cell);
        State.AbortFlag = cell == 0xFFFF;
    } else if (State.ProgressTag != 0) {
        State.AbortFlag = platform::KeyIsDown(State.ProgressTag);
    }
}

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
        const std::uint32_t error =
            platform::ReadFile(State.ArchiveFile, State.InputBuffer.data(), InputBlockSize, n);
        if (error != 0 || n == 0) {
            n = InputBlockSize;
            State.InputExhausted = true;
        }
        State.CompressedRead = static_cast<std::int32_t>(static_cast<std::uint32_t>(State.CompressedRead) + n);
        State.InputLast = static_cast<std::int32_t>(n) - 1;
    }
    State.InputPos = 0;
}

bool FlushOutput(std::uint16_t n) {
    std::uint32_t written = 0;
    const std::uint32_t error = platform::WriteFile(State.OutputFile, State.OutputWindow.get(), n, written);
    UpdateCrc(State.OutputWindow.get(), n);
    return error == 0 && written == n;
}

}  // namespace zip
