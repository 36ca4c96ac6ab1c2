// The system's message box with French button captions whatever the system's language: the
// box names its buttons in the system's language, and the program speaks French throughout.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>

namespace ui {

struct ButtonCaption {
    int button;           // IDYES, IDNO, IDRETRY, IDCANCEL...
    const char* caption;  // code page 1252, as the program's texts are
};

// MessageBoxW with each listed button captioned as given; returns the button pressed.
int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& title, UINT style,
                   std::initializer_list<ButtonCaption> captions);

}  // namespace ui
