// The minimal extractor on libdeflate: one whole-buffer decompression per entry, from the
// mapped archive into a buffer of the entry's size (see minimal_extract.h). Test-only.
//
//     libdeflate_extract ARCHIVE DEST
#include <libdeflate.h>

#include <cstdio>
#include <memory>

#include "bench/extractors/minimal_extract.h"

namespace {

struct DecompressorFree {
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

libdeflate_decompressor* Decompressor() {
    static const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    return decompressor.get();
}

bool InflateWithLibdeflate(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize) {
    // Without an "actual size" out-parameter the call succeeds only on exactly outSize bytes.
    return Decompressor() != nullptr &&
           libdeflate_deflate_decompress(Decompressor(), in, inSize, out, outSize, nullptr) == LIBDEFLATE_SUCCESS;
}

std::uint32_t CrcWithLibdeflate(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    return libdeflate_crc32(crc, data, size);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: libdeflate_extract ARCHIVE DEST\n");
        return 64;
    }
    return bench::ExtractArchive(argv[1], argv[2], InflateWithLibdeflate, CrcWithLibdeflate);
}
