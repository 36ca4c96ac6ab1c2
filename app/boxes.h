// The uninstaller's and the switches' message boxes: caption "Brunelaque", French buttons
// whatever the system's language (the program speaks French throughout). The texts are wide,
// each part converted from its own code page (platform/win32/ui/wide_text.h).
#pragma once

#include <string>

namespace app {

// The question with the buttons Oui and Non; true for Oui.
bool AskYesNo(const std::wstring& question);
void ShowInformation(const std::wstring& text);
void ShowStop(const std::wstring& text);

}  // namespace app
