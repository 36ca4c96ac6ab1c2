// The folder walk of ExtractEntry: the output path is split at '\' and every level is entered,
// or made and entered, relative to the current folder, one after the other.
#include <cstring>

#include "zip/unzip/extract.h"

namespace zip {
namespace {

// Where NextToken goes on when it is called with null.
char* TokenPos = nullptr;

}  // namespace

char* NextToken(char* text, char separator) {
    if (text != nullptr) TokenPos = text;
    if (TokenPos == nullptr) return nullptr;
    char* token = TokenPos;
    char* found = std::strchr(token, separator);
    if (found != nullptr) {
        *found = '\0';
        TokenPos = found + 1;
    } else {
        TokenPos = nullptr;
    }
    return token;
}

std::uint32_t ChangeFolder(const char* path) { return platform::ChangeFolder(path); }

std::uint32_t MakeFolder(const char* path) { return platform::MakeFolder(path); }

void WalkFolders(char* path) {
    // Where the last level's name begins: the file's name, or the empty text behind the final '\'
    // of a folder path. The walk stops in front of it.
    char* const lastSeparator = std::strrchr(path, '\\');
    const char* const lastLevel = lastSeparator != nullptr ? lastSeparator + 1 : nullptr;

    char* token = NextToken(path, '\\');
    char root[4];
    if (token != nullptr && platform::FirstTokenRoot(token, root)) {
        ChangeFolder(root);  // the result is not looked at: the next level decides
        token = NextToken(nullptr, '\\');
    }
    while (token != nullptr && token != lastLevel) {
        std::uint32_t error = ChangeFolder(token);
        if (error != 0) {
            error = MakeFolder(token);
            if (error == 0) error = ChangeFolder(token);
        }
        if (error != 0) return;
        token = NextToken(nullptr, '\\');
    }
}

}  // namespace zip
