// The decoders' gears, switched by tests, fuzzing and benchmarks only; extraction runs in the
// best gear the processor has.
//
// Every decoder reads through the plain bit reader of streams.h, and also has a fast loop that
// reads through the block bit reader (block_bits.h) while the input block lasts. The plain gear
// is the reference that the fast gears must match in every observable effect.
#pragma once

namespace zip {

enum class Gear {
    Plain,     // every symbol through the plain bit reader
    Fast,      // the fast loops, compiled for any processor
    FastBmi2,  // the fast loops, Inflate's compiled for BMI2 (x86 processors that have it)
    // The fast loops, Inflate's with the 32-bit bit buffer that 32-bit processors run in Fast
    // and FastBmi2: on other processors, for tests and fuzzing of that loop.
    Fast32,
};

// FastBmi2 where the processor has BMI2, else Fast: the gear the decoders start in.
Gear BestGear();
Gear CurrentGear();
// Switches the decoders to `gear`. False, the gear left as it was, when the processor cannot
// run it (FastBmi2 without BMI2).
bool SetGear(Gear gear);

}  // namespace zip
