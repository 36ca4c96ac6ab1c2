// Explode's switch between its two gears, which the tests and the fuzz target compare.
#pragma once

namespace zip {

// True (the default): the decoding loop reads through a local bit buffer while the input block
// lasts. False: every literal and copy goes through the plain bit reader.
extern bool ExplodeFastGear;

}  // namespace zip
