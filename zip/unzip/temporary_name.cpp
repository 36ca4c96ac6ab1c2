#include "zip/unzip/temporary_name.h"

#include <cstdio>
#include <cstring>

namespace zip {

bool TemporaryName(const char* outputName, int attempt, char (&temporary)[MaxPathLength + 1]) {
    const std::size_t length = std::strlen(outputName);
    const char* lastSeparator = std::strrchr(outputName, '\\');
    const std::size_t folder = lastSeparator == nullptr ? 0 : static_cast<std::size_t>(lastSeparator - outputName) + 1;
    if (length > MaxPathLength || folder == length || attempt < 0 || attempt >= TemporaryNameAttempts) return false;

    char leaf[16];
    std::snprintf(leaf, sizeof leaf, "~%x.tmp", static_cast<unsigned>(attempt));
    std::size_t leafLength = std::strlen(leaf);
    const std::size_t room = MaxPathLength - folder;
    if (leafLength > room) {
        // Cut: "~" alone leaves room for no attempt but the first, "~" and a digit for all.
        if (room < 2 && attempt > 0) return false;
        leafLength = room;
    }
    std::memcpy(temporary, outputName, folder);
    std::memcpy(temporary + folder, leaf, leafLength);
    temporary[folder + leafLength] = '\0';
    return true;
}

}  // namespace zip
