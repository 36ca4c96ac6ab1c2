// The minimal extractor on zlib: one inflate() call per entry, from the mapped archive into a
// buffer of the entry's size (see minimal_extract.h). Test-only.
//
//     zlib_extract ARCHIVE DEST
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "bench/extractors/minimal_extract.h"

namespace {

// One raw-Deflate stream for the whole run, reset per entry.
struct RawInflateStream {
    z_stream stream{};
    RawInflateStream() {
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) std::abort();
    }
    RawInflateStream(const RawInflateStream&) = delete;
    RawInflateStream& operator=(const RawInflateStream&) = delete;
    ~RawInflateStream() { inflateEnd(&stream); }
};

z_stream* Stream() {
    static RawInflateStream raw;
    return &raw.stream;
}

bool InflateWithZlib(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize) {
    z_stream* stream = Stream();
    inflateReset(stream);
    stream->next_in = const_cast<Bytef*>(in);
    stream->avail_in = static_cast<uInt>(inSize);
    stream->next_out = out;
    stream->avail_out = static_cast<uInt>(outSize);
    return inflate(stream, Z_FINISH) == Z_STREAM_END && stream->total_out == outSize;
}

std::uint32_t CrcWithZlib(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zlib_extract ARCHIVE DEST\n");
        return 64;
    }
    return bench::ExtractArchive(argv[1], argv[2], InflateWithZlib, CrcWithZlib);
}
