// Shared set-up of the decoder fuzz targets: the input becomes an entry's compressed data in a
// memory file, ExtractionState is opened for it by BeginEntry as entry extraction does, and the
// decoder runs once per gear (gears.h). The runs must agree on everything observable: the
// result, the CRC of the bytes written, the input read, and (after success) where the bit reader
// stopped; and no table block may stay allocated. A disagreement aborts. Output goes to
// /dev/null (the CRC is still computed).
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "platform/host_hooks.h"
#include "zip/unzip/gears.h"
#include "zip/unzip/results.h"
#include "zip/unzip/streams.h"
#include "zip/unzip/table_blocks.h"

namespace fuzz_support {

// The entry's fields as the target chose them from its input.
struct FuzzEntry {
    bool deferred = false;  // sizes deferred, as with a data descriptor
    std::int32_t uncompressedSize = 0;
    std::uint16_t flags = 0;
    std::int16_t progressTag = 0;  // nonzero: the key polled for an abort, which reads as down
};

struct DecoderRun {
    zip::ExtractResult result;
    std::uint32_t crc;
    std::int32_t compressedRead;
    std::int64_t bitsConsumed;  // after success: the bit reader's position in the input
};

inline int InputFile() {
    static const int input = memfd_create("fuzz-entry", 0);
    return input;
}
inline int OutputFile() {
    static const int output = open("/dev/null", O_WRONLY);
    return output;
}

// Writes `data` into the input file, followed by a copy of its first `trailing` bytes as a
// stand-in for what follows an entry in an archive. False when the files are not usable.
inline bool LoadInput(const std::uint8_t* data, std::size_t size, std::size_t trailing = 0) {
    const int input = InputFile();
    if (input < 0 || OutputFile() < 0) return false;
    if (trailing > size) trailing = size;
    return ftruncate(input, 0) == 0 && pwrite(input, data, size, 0) == static_cast<ssize_t>(size) &&
           pwrite(input, data, trailing, static_cast<off_t>(size)) == static_cast<ssize_t>(trailing);
}

// The table blocks alive, through the decoders' table allocator.
inline int liveBlocks = 0;
inline void* CountedAllocate(std::size_t size) {
    ++liveBlocks;
    return std::malloc(size);
}
inline void CountedRelease(void* block) {
    if (block != nullptr) --liveBlocks;
    std::free(block);
}

// One run of `decoder` on the `size` bytes of compressed data in the input file.
template <typename Decoder>
DecoderRun RunOnce(std::size_t size, const FuzzEntry& entry, Decoder& decoder) {
    using zip::State;
    lseek(InputFile(), 0, SEEK_SET);
    zip::EntryStart start;
    start.ArchiveFile.native = InputFile();
    start.OutputFile.native = OutputFile();
    start.CompressedSize = entry.deferred ? zip::UnknownSizeMark : static_cast<std::int32_t>(size);
    start.UncompressedSize = entry.deferred ? zip::UnknownSizeMark : entry.uncompressedSize;
    start.EntryFlags = entry.flags;
    start.ProgressTag = entry.progressTag;
    zip::BeginEntry(start);
    State.InputBuffer.fill(0);  // the same filler in every run
    platform::hooks::keyIsDown = [](int) { return true; };
    DecoderRun run{};
    run.result = decoder();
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

// Runs `decoder` in the plain gear and in each of `fastGears` that the processor can run, and
// aborts when they disagree or leave a table block allocated. The decoders are left in the best
// gear.
template <typename Decoder>
void CompareGears(std::size_t size, const FuzzEntry& entry, std::initializer_list<zip::Gear> fastGears,
                  Decoder decoder) {
    zip::TableBlocks = {CountedAllocate, CountedRelease};
    zip::SetGear(zip::Gear::Plain);
    const DecoderRun plain = RunOnce(size, entry, decoder);
    for (const zip::Gear gear : fastGears) {
        if (!zip::SetGear(gear)) continue;
        const DecoderRun fast = RunOnce(size, entry, decoder);
        if (fast.result != plain.result || fast.crc != plain.crc || fast.compressedRead != plain.compressedRead ||
            fast.bitsConsumed != plain.bitsConsumed || liveBlocks != 0) {
            std::abort();
        }
    }
    zip::SetGear(zip::BestGear());
    if (liveBlocks != 0) std::abort();
}

// The legacy decoders' targets: a 4-byte header chooses the entry's fields, the rest is the
// compressed data. Byte 0 = flags for the target (bit 7: sizes deferred; bits 0..6 are the
// entry's flags and go to `decoder`); bytes 1..3 = uncompressed size, little-endian, below 2^18
// so that a run stays short. The decoder's fast loop (one build) is compared with the plain gear.
template <typename Decoder>
int RunLegacyDecoder(const std::uint8_t* data, std::size_t size, Decoder decoder) {
    if (size < 4) return 0;
    const std::uint8_t flags = data[0];
    FuzzEntry entry;
    entry.deferred = (flags & 0x80) != 0;
    entry.uncompressedSize = (data[1] | data[2] << 8 | data[3] << 16) & 0x3FFFF;
    entry.flags = static_cast<std::uint16_t>(flags & 0x7F);
    data += 4;
    size -= 4;
    if (!LoadInput(data, size)) return 0;
    CompareGears(size, entry, {zip::BestGear()}, [&] { return decoder(flags); });
    return 0;
}

}  // namespace fuzz_support
