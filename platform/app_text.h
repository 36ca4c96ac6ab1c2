// Texts the application object derives: its title and the text of its default error box.
// Portable so that the host tests check them; the Windows application object uses them.
#pragma once

#include <string>

namespace platform {

// The executable's file name without folder, cut at its first dot, every character after the
// first in lower case: "C:\x\BRUNELAQUE.EXE" gives "Brunelaque".
std::string ApplicationTitle(const std::string& executablePath);

// The error box shows an exception's message with a period appended when the last character
// comes after '.' in character order (letters and digits do; code page 1252 bytes compare as
// unsigned).
std::string ErrorBoxText(const std::string& message);

}  // namespace platform
