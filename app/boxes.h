// The uninstaller's and the switches' message boxes: caption "Brunelaque", French buttons
// whatever the system's language (the program speaks French throughout).
#pragma once

#include <string>

namespace app {

// The question with the buttons Oui and Non; true for Oui.
bool AskYesNo(const std::string& question);
void ShowInformation(const std::string& text);
void ShowStop(const std::string& text);

}  // namespace app
