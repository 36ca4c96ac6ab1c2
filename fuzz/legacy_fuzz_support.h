// Shared set-up of the legacy decoder fuzz targets: the input becomes an entry's compressed
// data behind a 4-byte header that chooses the entry's fields, and ExtractionState is opened
// for it by BeginEntry, as entry extraction does (once per gear, see RunLegacyDecoder). Output
// goes to /dev/null (the CRC is still computed).
//
// Header: byte 0 = flags for the target (bit 7: sizes deferred, as with a data descriptor);
// bytes 1..3 = uncompressed size, little-endian, below 2^18 so that a run stays short.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "zip/unzip/results.h"
#include "zip/unzip/streams.h"

namespace fuzz_support {

struct LegacyRun {
    zip::ExtractResult result;
    std::uint32_t crc;
    std::int32_t compressedRead;
    std::int64_t bitsConsumed;  // after success: the bit reader's position in the input
};

template <typename Decoder>
LegacyRun RunLegacyOnce(int input, int output, std::size_t size, std::uint8_t flags, std::int32_t uncompressed,
                        Decoder& decoder) {
    using zip::State;
    lseek(input, 0, SEEK_SET);
    const bool deferred = (flags & 0x80) != 0;
    zip::EntryStart start;
    start.ArchiveFile.native = input;
    start.OutputFile.native = output;
    start.CompressedSize = deferred ? zip::UnknownSizeMark : static_cast<std::int32_t>(size);
    start.UncompressedSize = deferred ? zip::UnknownSizeMark : uncompressed;
    start.EntryFlags = static_cast<std::uint16_t>(flags & 0x7F);
    zip::BeginEntry(start);
    State.InputBuffer.fill(0);  // the same filler in every run
    LegacyRun run{};
    run.result = decoder(flags);
    run.crc = State.RunningCrc;
    run.compressedRead = State.CompressedRead;
    if (run.result == zip::ExtractOk) {
        run.bitsConsumed = static_cast<std::int64_t>(State.CompressedRead) * 8 -
                           static_cast<std::int64_t>(State.InputLast + 1 - State.InputPos) * 8 - State.BitCount;
    }
    State.OutputWindow.reset();
    State.ArchiveFile.native = -1;
    State.OutputFile.native = -1;
    return run;
}

// Runs the decoder on the input. With a fast-gear switch, runs it twice, with the decoder's fast
// loop and with the plain bit reader alone, which must agree on everything observable: the
// result, the CRC of the bytes written, the input read, and (after success) where the bit reader
// stopped. A disagreement aborts.
template <typename Decoder>
int RunLegacyDecoder(const std::uint8_t* data, std::size_t size, Decoder decoder, bool* fastGear = nullptr) {
    static const int input = memfd_create("fuzz-entry", 0);
    static const int output = open("/dev/null", O_WRONLY);
    if (size < 4 || input < 0 || output < 0) return 0;
    const std::uint8_t flags = data[0];
    const std::int32_t uncompressed = (data[1] | data[2] << 8 | data[3] << 16) & 0x3FFFF;
    data += 4;
    size -= 4;
    if (ftruncate(input, 0) != 0 || pwrite(input, data, size, 0) != static_cast<ssize_t>(size)) return 0;

    if (fastGear == nullptr) {
        RunLegacyOnce(input, output, size, flags, uncompressed, decoder);
        return 0;
    }
    *fastGear = true;
    const LegacyRun fast = RunLegacyOnce(input, output, size, flags, uncompressed, decoder);
    *fastGear = false;
    const LegacyRun plain = RunLegacyOnce(input, output, size, flags, uncompressed, decoder);
    *fastGear = true;
    if (fast.result != plain.result || fast.crc != plain.crc || fast.compressedRead != plain.compressedRead ||
        fast.bitsConsumed != plain.bitsConsumed) {
        std::abort();
    }
    return 0;
}

}  // namespace fuzz_support
