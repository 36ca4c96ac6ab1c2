// Text as the wide calls take it. The program's own texts are code page 1252 bytes (app/texts.h),
// whatever the system's ANSI code page; what the ANSI calls return (paths, the command line) is in
// the system's ANSI code page. Each is converted from its own code page, once, before it is shown:
// an ANSI call would read the program's texts through the system's code page, so that on a system
// of code page 1251, 932 or 65001 "é" would show as another letter.
#pragma once

#include <string>
#include <string_view>

namespace ui {

// The program's own texts: code page 1252.
std::wstring FromTexts(std::string_view text);
// Text that came from the system's ANSI calls: the system's ANSI code page (CP_ACP).
std::wstring FromSystem(std::string_view text);

}  // namespace ui
