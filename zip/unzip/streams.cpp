#include "zip/unzip/streams.h"

#include <cmath>
#include <cstring>

#include "platform/messages.h"

namespace zip {

ExtractionState State;

namespace {

// Slicing by eight: SliceTables[k][b] is the CRC register contribution of byte b followed by k
// zero bytes, so eight input bytes are folded with eight independent look-ups per step instead
// of eight dependent ones. SliceTables[0] is CrcTable.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeSliceTables() {
    std::array<std::array<std::uint32_t, 256>, 8> tables{};
    tables[0] = CrcTable;
    for (int k = 1; k < 8; ++k) {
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
    while (count >= 8) {
        const std::uint32_t low = crc ^ LoadLittleEndian32(bytes);
        const std::uint32_t high = LoadLittleEndian32(bytes + 4);
        crc = SliceTables[7][low & 0xFF] ^ SliceTables[6][(low >> 8) & 0xFF] ^
              SliceTables[5][(low >> 16) & 0xFF] ^ SliceTables[4][low >> 24] ^
              SliceTables[3][high & 0xFF] ^ SliceTables[2][(high >> 8) & 0xFF] ^
              SliceTables[1][(high >> 16) & 0xFF] ^ SliceTables[0][high >> 24];
        bytes += 8;
        count -= 8;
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
