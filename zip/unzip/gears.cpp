/*
 * Probes the processor for BMI2 once at start-up and holds the gear the decoders run in.
 */
#include "zip/unzip/gears.h"

namespace zip {
namespace {

bool HasBmi2() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") != 0;
#else
    return false;
#endif
}

// Must stay defined before Current, whose initialiser reads it through BestGear: initialisation
// follows definition order.
const bool ProcessorHasBmi2 = HasBmi2();
Gear Current = BestGear();

}  // namespace

Gear BestGear() { return ProcessorHasBmi2 ? Gear::FastBmi2 : Gear::Fast; }

Gear CurrentGear() { return Current; }

bool SetGear(Gear gear) {
    // Only FastBmi2 can be refused; Fast32 passes on every processor.
    if (gear == Gear::FastBmi2 && !ProcessorHasBmi2) return false;
    Current = gear;
    return true;
}

}  // namespace zip
