#include "platform/win32/ui/dpi.h"

#include "platform/win32/run_time_imports.h"

namespace ui {

UINT WindowDpi(HWND hwnd) {
    // Looked up at run time: an import of it would keep the program from starting on older
    // Windows. user32 is loaded already (the program imports it).
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = platform::win32::RunTimeFunction<GetDpiForWindowFunction>(
        platform::win32::RunTimeImport::GetDpiForWindow);
    if (getDpiForWindow != nullptr) {
        if (const UINT dpi = getDpiForWindow(hwnd)) return dpi;
    }
    const HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : DesignDpi;
}

}  // namespace ui
