/*
 * Subtracts a repeating key from the text byte by byte, giving a result as long as the text.
 */
#include "app/codage.h"

namespace app {

std::string DecodeLinkText(std::string Key, std::string ScrambledText) {
    if (ScrambledText.empty()) return {};
    // Has to precede the loop: with no key bytes the wrap test would never match and keyPos would
    // run past the end.
    if (Key.empty()) return ScrambledText;
    std::string result;
    result.reserve(ScrambledText.size());
    std::size_t keyPos = 0;
    for (const char textByte : ScrambledText) {
        // Unsigned byte arithmetic wraps modulo 256, as the subtraction must.
        result.push_back(
            static_cast<char>(static_cast<unsigned char>(textByte) - static_cast<unsigned char>(Key[keyPos])));
        keyPos = keyPos + 1 == Key.size() ? 0 : keyPos + 1;
    }
    return result;
}

}  // namespace app
