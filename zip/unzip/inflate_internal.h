// Inflate's switch for tests, fuzzing and benchmarks (the decoder itself, Inflate, is in
// decoders.h with the other methods).
#pragma once

namespace zip {

// True (the default): symbols are decoded from a local 64-bit bit buffer while the input block
// holds enough bytes. False: every symbol goes through the plain bit reader of streams.h, the
// reference that the fast gear must match in every observable effect.
extern bool InflateFastGear;

}  // namespace zip
