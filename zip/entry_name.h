// The rule that turns a name stored in a central directory entry into the name the engine
// works with: cut at its first NUL and at MaxNameLength characters, every '/' made '\'. The
// directory reader applies it to every entry; the installer's list of what an install writes
// applies it to the payload's names, so that the two always agree. With it, the driver's test of
// a name that would lead out of the target folder, which the installer's lists apply too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zip/packdefs.h"

namespace zip {

// Writes the name and a terminating NUL into `out` (room for MaxNameLength + 1 characters) and
// returns its length.
inline std::size_t DeliverEntryName(const char* stored, std::size_t storedLength, char* out) {
    std::size_t length = 0;
    while (length < storedLength && length < static_cast<std::size_t>(MaxNameLength) && stored[length] != '\0') {
        const char c = stored[length];
        out[length] = c == '/' ? '\\' : c;
        ++length;
    }
    out[length] = '\0';
    return length;
}

inline std::string DeliveredEntryName(std::string_view stored) {
    char name[MaxNameLength + 1];
    const std::size_t length = DeliverEntryName(stored.data(), stored.size(), name);
    return std::string(name, length);
}

// True for a name that would lead out of the target folder: rooted ('\' first), carrying a
// drive or any ':', or holding a '..' component; and, where the system has device names
// (Windows), for a name with a component that names a device ("NUL", "com1.txt").
bool IsUnsafeEntryName(const std::string& name);

}  // namespace zip
