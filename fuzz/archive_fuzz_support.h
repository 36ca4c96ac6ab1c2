// Shared by the archive fuzz targets: a scratch folder in memory for the input file and the
// output, and the Windows form of a path that the engine works with.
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

// The engine keeps Windows paths: '\' separators, a leading '\' for a rooted path.
inline std::string EnginePath(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

}  // namespace fuzz_support
