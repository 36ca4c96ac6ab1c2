// The decoders, one per compression method, dispatched by ExtractEntry. Each works on the
// module-level ExtractionState (streams.h), writes output only through FlushOutput, and returns
// an ExtractResult.
#pragma once

namespace zip {

int CopyStored();          // method 0
int Unshrink();            // method 1
int Unreduce(int method);  // methods 2 to 5: compression factor 1 to 4
int Explode();             // method 6
int Inflate();             // method 8

}  // namespace zip
