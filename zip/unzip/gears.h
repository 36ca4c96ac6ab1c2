// The decoders' gears, switched by tests, fuzzing and benchmarks only; extraction runs in the
// best gear the processor has.
//
// Every decoder has two loops. The fast loop reads through the block bit reader (block_bits.h),
// which never refills, while the current input block holds enough unread bytes. The refilling
// step decodes one symbol (or step) at a time through the plain bit reader of streams.h, which
// refills as needed: the fast gears run it where the input block runs low, the plain gear runs
// it alone. The plain gear is the reference that the fast gears must match in every observable
// effect.
//
// The tables of Inflate's fixed and dynamic blocks:
// - multi-level tables (huffman.h: HuffmanEntry, a root of 9 bits for literals and lengths and
//   6 for distances, 7 and 5 in fixed blocks, then sub-tables linked per level), built by
//   BuildHuffmanTable from the block's code lengths (inflate.cpp, BuildMultiLevelTables) and
//   freed at the block's end. The plain gear builds them before the block's first symbol; the
//   fast gears build them only when the refilling step meets a code the packed tables cannot
//   give it, and decide beforehand from the lengths alone what the build would decide
//   (CheckMultiLevelTables), so that a block's result does not depend on where its input
//   blocks end.
// - packed tables (inflate_fast_tables.h: one 32-bit word per entry with its extra bits, a root
//   of 11 and 8 bits, sub-tables off the root only), built by BuildFastTable: the fixed codes' at
//   compile time (FixedFastCodes), a dynamic block's once its header is read, in every gear
//   (DynamicFastCodes), into buffers kept until the next dynamic block.
// The fast loop (inflate_fast.cpp, DecodeFast) reads the packed tables alone. The refilling step
// (inflate.cpp, RefillingSymbol) reads in the plain gear the multi-level tables alone, and in the
// fast gears the packed tables first, with the bit requests and drops of the multi-level look-up,
// falling back to the multi-level tables for an invalid code, or a code longer than their root
// whose bits are not all in the bit buffer yet. A code set whose packed tables do not fit has no packed tables,
// and its block runs the refilling step alone.
// Explode builds its multi-level tables once per entry, before either loop, and both read them.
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
