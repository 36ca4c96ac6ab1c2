// The folder walk of ExtractEntry: the output path is split at '\' and every level is entered,
// or made and entered, relative to the current folder, one after the other.
#include "zip/unzip/folders.h"

#include <cstdint>
#include <cstring>

#include "platform/files.h"
#include "zip/unzip/path_tokens.h"

namespace zip {

void WalkFolders(char* path) {
    // Where the last level's name begins: the file's name, or the empty text behind the final '\'
    // of a folder path. The walk stops in front of it.
    char* const lastSeparator = std::strrchr(path, '\\');
    const char* const lastLevel = lastSeparator != nullptr ? lastSeparator + 1 : nullptr;

    char* token = NextToken(path, '\\');
    char root[4];
    if (token != nullptr && platform::FirstTokenRoot(token, root)) {
        platform::ChangeFolder(root);  // the result is not looked at: the next level decides
        token = NextToken(nullptr, '\\');
    }
    while (token != nullptr && token != lastLevel) {
        std::uint32_t error = platform::ChangeFolder(token);
        if (error != 0) {
            error = platform::MakeFolder(token);
            if (error == 0) error = platform::ChangeFolder(token);
        }
        if (error != 0) return;
        token = NextToken(nullptr, '\\');
    }
}

bool IsRealFolder(const char* path) {
    const std::uint32_t found = platform::FileAttributes(path);
    return found != platform::InvalidFileAttributes && (found & platform::FileAttributeDirectory) &&
           !(found & platform::FileAttributeReparsePoint);
}

}  // namespace zip
