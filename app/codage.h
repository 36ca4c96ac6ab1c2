// The link descrambler. A stored link is the link with each byte increased by the key byte at
// the same position, modulo 256, the key repeating from its first byte; the program holds only
// that form and turns it back just before handing it to the shell.
#pragma once

#include <string>

namespace app {

std::string DecodeLinkText(std::string Key, std::string ScrambledText);

}  // namespace app
