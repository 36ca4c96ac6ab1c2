#include "zip/unzip/path_tokens.h"

#include <cstring>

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

}  // namespace zip
