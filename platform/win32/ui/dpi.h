// Pixels per inch of a window, and the window description's 96-DPI pixels scaled to them.
#pragma once

#include <windows.h>

namespace ui {

inline constexpr UINT DesignDpi = 96;

// A length of the window description at dpi, rounded to the nearest pixel (halves away from
// zero, so that a negative font height scales as its magnitude does).
inline int ScaleToDpi(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), static_cast<int>(DesignDpi)); }

// The window's DPI: that of its monitor where Windows tells it (GetDpiForWindow, Windows 10
// 1607 and later), the system's otherwise.
UINT WindowDpi(HWND hwnd);

}  // namespace ui
