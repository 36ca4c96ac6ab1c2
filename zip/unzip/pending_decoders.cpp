// Methods whose decoder has not landed yet report unsupported. Delete this file when it lands.
#include "zip/unzip/decoders.h"
#include "zip/unzip/results.h"

namespace zip {

int Inflate() { return ExtractUnsupported; }

}  // namespace zip
