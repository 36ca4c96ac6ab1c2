// Texts the application object derives: its title's name and the text of its default error box.
// Portable so that the host tests check them; the Windows application object uses them.
#pragma once

#include <string>

namespace platform {

// The executable's file name without folder, cut at its first dot: "C:\x\BRUNELAQUE.EXE" gives
// "BRUNELAQUE". Wide, as the system names the executable in any code page; the title shown
// lowers every character after the first (platform/win32/ui/application.h).
std::wstring ExecutableName(const std::wstring& executablePath);

// The error box shows an exception's message with a period appended when the last character
// comes after '.' in character order (letters and digits do; code page 1252 bytes compare as
// unsigned).
std::string ErrorBoxText(const std::string& message);

}  // namespace platform
