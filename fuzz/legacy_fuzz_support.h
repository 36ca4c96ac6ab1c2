// Shared set-up of the legacy decoder fuzz targets: the input becomes an entry's compressed
// data behind a 4-byte header that chooses the entry's fields, and ExtractionState is opened
// for it by BeginEntry, as entry extraction does. Output goes to /dev/null (the CRC is still computed).
//
// Header: byte 0 = flags for the target (bit 7: sizes deferred, as with a data descriptor);
// bytes 1..3 = uncompressed size, little-endian, below 2^18 so that a run stays short.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zip/unzip/results.h"
#include "zip/unzip/streams.h"

namespace fuzz_support {

template <typename Decoder>
int RunLegacyDecoder(const std::uint8_t* data, std::size_t size, Decoder decoder) {
    static const int input = memfd_create("fuzz-entry", 0);
    static const int output = open("/dev/null", O_WRONLY);
    if (size < 4 || input < 0 || output < 0) return 0;
    const std::uint8_t flags = data[0];
    const std::int32_t uncompressed = (data[1] | data[2] << 8 | data[3] << 16) & 0x3FFFF;
    data += 4;
    size -= 4;
    if (ftruncate(input, 0) != 0 || pwrite(input, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    lseek(input, 0, SEEK_SET);

    using zip::State;
    const bool deferred = (flags & 0x80) != 0;
    zip::EntryStart start;
    start.ArchiveFile.native = input;
    start.OutputFile.native = output;
    start.CompressedSize = deferred ? zip::UnknownSizeMark : static_cast<std::int32_t>(size);
    start.UncompressedSize = deferred ? zip::UnknownSizeMark : uncompressed;
    start.EntryFlags = static_cast<std::uint16_t>(flags & 0x7F);
    zip::BeginEntry(start);
    State.InputBuffer.fill(0);  // the same filler in every run
    decoder(flags);
    State.OutputWindow.reset();
    State.ArchiveFile.native = -1;
    State.OutputFile.native = -1;
    return 0;
}

}  // namespace fuzz_support
