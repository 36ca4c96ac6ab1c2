// Fuzz target: Inflate on arbitrary bytes, run with the plain bit reader and with the fast gear
// (both its loops where the processor has BMI2), which must agree on everything observable: the result, the CRC of the
// bytes written, the input read, and (after success) where the bit reader stopped. A disagreement aborts.
//
// Input: byte 0 chooses the entry's fields (bit 7: sizes deferred, as with a data descriptor;
// bit 6: the abort key is down from the first progress poll on); the rest is the compressed
// data, followed in the file by a copy of the first 16 bytes as a stand-in for what follows an
// entry in an archive. Output goes to /dev/null (the CRC is still computed).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/host_hooks.h"
#include "zip/unzip/decoders.h"
#include "zip/unzip/huffman.h"
#include "zip/unzip/inflate_internal.h"
#include "zip/unzip/results.h"
#include "zip/unzip/streams.h"

namespace {

struct Observed {
    zip::ExtractResult result;
    std::uint32_t crc;
    std::int32_t compressedRead;
    std::int64_t bitsConsumed;  // after success: the bit reader's position in the input
};

// The live table blocks must all be released after every run.
int liveBlocks = 0;
void* CountedAllocate(std::size_t size) {
    ++liveBlocks;
    return std::malloc(size);
}
void CountedRelease(void* block) {
    --liveBlocks;
    std::free(block);
}

Observed RunInflate(int input, int output, std::size_t size, std::uint8_t flags, bool fastGear) {
    using zip::State;
    lseek(input, 0, SEEK_SET);
    const bool deferred = (flags & 0x80) != 0;
    zip::EntryStart start;
    start.ArchiveFile.native = input;
    start.OutputFile.native = output;
    start.CompressedSize = deferred ? zip::UnknownSizeMark : static_cast<std::int32_t>(size);
    start.UncompressedSize = start.CompressedSize;
    start.EntryFlags = deferred ? 8 : 0;
    start.ProgressTag = (flags & 0x40) ? 0x1B : 0;
    zip::BeginEntry(start);
    State.InputBuffer.fill(0);  // the same filler in both runs
    platform::hooks::keyIsDown = [](int) { return true; };
    zip::InflateFastGear = fastGear;

    Observed o{};
    o.result = zip::Inflate();
    o.crc = State.RunningCrc;
    o.compressedRead = State.CompressedRead;
    if (o.result == zip::ExtractOk) {
        o.bitsConsumed = static_cast<std::int64_t>(State.CompressedRead) * 8 -
                         static_cast<std::int64_t>(State.InputLast + 1 - State.InputPos) * 8 - State.BitCount;
    }
    State.OutputWindow.reset();
    State.ArchiveFile.native = -1;
    State.OutputFile.native = -1;
    zip::InflateFastGear = true;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int input = memfd_create("fuzz-inflate", 0);
    static const int output = open("/dev/null", O_WRONLY);
    if (size < 1 || input < 0 || output < 0) return 0;
    zip::TableBlocks = {CountedAllocate, CountedRelease};
    const std::uint8_t flags = data[0];
    ++data;
    --size;
    const std::size_t trailing = size < 16 ? size : 16;
    if (ftruncate(input, 0) != 0 || pwrite(input, data, size, 0) != static_cast<ssize_t>(size) ||
        pwrite(input, data, trailing, static_cast<off_t>(size)) != static_cast<ssize_t>(trailing)) {
        return 0;
    }

    const Observed plain = RunInflate(input, output, size, flags, false);
    const Observed fast = RunInflate(input, output, size, flags, true);
    // The fast gear's loop for any processor too, where this one runs the BMI2 loop.
    static const bool bmi2 = zip::InflateBmi2;
    zip::InflateBmi2 = false;
    const Observed generic = bmi2 ? RunInflate(input, output, size, flags, true) : fast;
    zip::InflateBmi2 = bmi2;
    for (const Observed& o : {fast, generic}) {
        if (o.result != plain.result || o.crc != plain.crc || o.compressedRead != plain.compressedRead ||
            o.bitsConsumed != plain.bitsConsumed || liveBlocks != 0) {
            std::abort();
        }
    }
    return 0;
}
