// Fuzz target: Inflate on arbitrary bytes, run in the plain gear and in the fast gears (the loop
// for any processor, the BMI2 one where the processor has it, and the one with the 32-bit bit
// buffer of 32-bit processors), which must agree (see decoder_fuzz_support.h).
//
// Input: byte 0 chooses the entry's fields (bit 7: sizes deferred, as with a data descriptor;
// bit 6: the abort key is down from the first progress poll on); the rest is the compressed
// data, followed in the file by a copy of the first 16 bytes as a stand-in for what follows an
// entry in an archive.
#include <cstddef>
#include <cstdint>

#include "fuzz/decoder_fuzz_support.h"
#include "zip/unzip/decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t flags = data[0];
    ++data;
    --size;
    if (!fuzz_support::LoadInput(data, size, 16)) return 0;
    fuzz_support::FuzzEntry entry;
    entry.deferred = (flags & 0x80) != 0;
    entry.uncompressedSize = static_cast<std::int32_t>(size);
    entry.flags = entry.deferred ? 8 : 0;
    entry.progressTag = (flags & 0x40) ? 0x1B : 0;
    fuzz_support::CompareGears(size, entry, {zip::Gear::Fast, zip::Gear::FastBmi2, zip::Gear::Fast32},
                               [] { return zip::Inflate(); });
    return 0;
}
