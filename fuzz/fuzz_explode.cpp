// Fuzz target: the explode decoder on arbitrary compressed data (see decoder_fuzz_support.h),
// with its fast loop and with the plain bit reader.
#include "fuzz/decoder_fuzz_support.h"
#include "zip/unzip/decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_support::RunLegacyDecoder(data, size, [](std::uint8_t) { return zip::Explode(); });
}
