// What accessibility tools (screen readers, UI automation) learn of a speed button: a push
// button named by its caption, unavailable while disabled, focusable, focused when it holds the
// keyboard focus, and pressed by its default action.
#pragma once

#include <windows.h>

namespace ui {

// The private message a speed button handles by pressing itself, as a click would.
inline constexpr UINT WM_PRESS_BUTTON = WM_USER + 1;

// The answer to WM_GETOBJECT for the button's client area: an accessible object marshalled for
// the caller through oleacc.dll (loaded from the system folder at the first request, never by
// bare name). 0 when oleacc cannot be loaded: the caller falls back to the system's default.
LRESULT AccessibleButtonResult(HWND button, WPARAM flags);

}  // namespace ui
