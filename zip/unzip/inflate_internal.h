// Inflate's switch for tests, fuzzing and benchmarks (the decoder itself, Inflate, is in
// decoders.h with the other methods).
#pragma once

namespace zip {

// True (the default): symbols are decoded from a local 64-bit bit buffer while the input block
// holds enough bytes. False: every symbol goes through the plain bit reader of streams.h, the
// reference that the fast gear must match in every observable effect.
extern bool InflateFastGear;

// True where the processor has BMI2 (x86 only): the fast gear runs its loop compiled for it.
// Tests turn it off to run the loop compiled for any processor; turning it on elsewhere
// would run instructions the processor does not have.
extern bool InflateBmi2;

}  // namespace zip
