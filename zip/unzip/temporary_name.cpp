/*
 * Makes names for temporary files beside an output file and recognises such names by their form.
 * FindTemporaryName tries successive numbers, has TemporaryName turn each into a path in the
 * output's folder, and asks the caller's predicate whether it is taken.
 */
#include "zip/unzip/temporary_name.h"

#include <charconv>
#include <cstring>

namespace zip {

bool TemporaryName(const char* outputName, std::uint32_t number, char (&temporary)[MaxPathLength + 1]) {
    const std::size_t length = std::strlen(outputName);
    const char* lastSeparator = std::strrchr(outputName, '\\');
    const std::size_t folder = lastSeparator == nullptr ? 0 : static_cast<std::size_t>(lastSeparator - outputName) + 1;
    // An empty name or one ending in a backslash has no leaf; past this test room is at least 1.
    if (length > MaxPathLength || folder == length) return false;

    // "~", at most 8 lower-case hex digits, ".tmp" (to_chars, not a printf: no formatter linked).
    char leaf[16] = "~";
    // Eight digits hold any 32-bit number, so to_chars cannot fail.
    char* const digitsEnd = std::to_chars(leaf + 1, leaf + 9, number, 16).ptr;
    std::memcpy(digitsEnd, ".tmp", 5);
    std::size_t leafLength = static_cast<std::size_t>(digitsEnd + 4 - leaf);
    const std::size_t room = MaxPathLength - folder;
    if (leafLength > room) {
        // Cut: "~" alone leaves room for no number but the first.
        if (room < 2 && number > 0) return false;
        // With room 5, number 26 gives ~1a.tmp, cut to ~1a.t.
        leafLength = room;
    }
    std::memcpy(temporary, outputName, folder);
    std::memcpy(temporary + folder, leaf, leafLength);
    temporary[folder + leafLength] = '\0';
    return true;
}

bool IsTemporaryLeafName(const char* leaf) {
    const std::size_t length = std::strlen(leaf);
    // From ~0.tmp (6) to ~ffffffff.tmp (13); the length test comes first to keep leaf + length - 4
    // inside the string.
    if (length < 6 || length > 13 || leaf[0] != '~' || std::strcmp(leaf + length - 4, ".tmp") != 0) return false;
    for (std::size_t i = 1; i < length - 4; ++i) {
        const char c = leaf[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

NameSearch FindTemporaryName(const char* outputName, std::uint32_t& number, char (&temporary)[MaxPathLength + 1],
                             const std::function<bool(const char* name)>& taken) {
    for (std::uint32_t tried = 0; tried < TemporaryNameAttempts; ++tried) {
        if (!TemporaryName(outputName, number, temporary)) return NameSearch::NoRoom;
        // Advanced even when the name proves free, so a later search with the same variable starts
        // at the next number.
        ++number;
        if (!taken(temporary)) return NameSearch::Free;
    }
    return NameSearch::AllTaken;
}

}  // namespace zip
