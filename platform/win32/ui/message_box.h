// The system's message box with French button captions whatever the system's language: the
// box names its buttons in the system's language, and the program speaks French throughout.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>

namespace ui {

struct ButtonCaption {
    int button;  // IDYES, IDNO, IDRETRY, IDCANCEL...
    const char* caption;
};

// MessageBoxA with each listed button captioned as given; returns the button pressed.
int ShowMessageBox(HWND owner, const std::string& text, const std::string& title, UINT style,
                   std::initializer_list<ButtonCaption> captions);

}  // namespace ui
