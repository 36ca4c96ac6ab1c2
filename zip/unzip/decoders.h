// The decoders, one per compression method, dispatched by ExtractEntry. Each works on the
// module-level ExtractionState (streams.h), writes its output through FlushOutput or WriteOutput
// (which count it against the entry's limit and fold it into the CRC-32), and returns an
// ExtractResult.
#pragma once

#include "zip/unzip/results.h"

namespace zip {

ExtractResult CopyStored();          // method 0
ExtractResult Unshrink();            // method 1
ExtractResult Unreduce(int method);  // methods 2 to 5: compression factor 1 to 4
ExtractResult Explode();             // method 6
ExtractResult Inflate();             // method 8

}  // namespace zip
