// The engine keeps Windows paths ('\' separators; in the host build a leading '\' is the root).
// Callers that hold a path in the host's own form (the unpack tool, the tests, the fuzz targets)
// hand it over through this one conversion; the POSIX layer maps it back at the system boundary.
#pragma once

#include <string>

namespace platform {

inline std::string EnginePath(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

}  // namespace platform
