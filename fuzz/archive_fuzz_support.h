// Shared by the archive fuzz targets: a scratch folder in memory for the input file and the
// output.
#pragma once

#include <cstdlib>
#include <stdlib.h>
#include <string>

namespace fuzz_support {

// A folder under /dev/shm made once per process, named after the target.
inline std::string MakeScratchFolder(const char* target) {
    std::string pattern = std::string("/dev/shm/") + target + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

}  // namespace fuzz_support
