// Inflate's internals that tests and the benchmark reach: the block decoders (the entry point,
// Inflate, is in decoders.h with the other methods) and the switch of the fast gear.
#pragma once

#include <cstdint>

#include "zip/unzip/huffman.h"
#include "zip/unzip/results.h"

namespace zip {

ExtractResult DecodeBlock(std::uint32_t& last);
ExtractResult DecodeStoredBlock();
ExtractResult DecodeFixedBlock();
ExtractResult DecodeDynamicBlock();
ExtractResult DecodeHuffmanData(const HuffmanEntry* literalTable, const HuffmanEntry* distanceTable,
                                std::int32_t literalBits, std::int32_t distanceBits);

// True (the default): symbols are decoded from a local 64-bit bit buffer while the input block
// holds enough bytes. False: every symbol goes through the plain bit reader of streams.h, the
// reference that the fast gear must match in every observable effect.
extern bool InflateFastGear;

}  // namespace zip
