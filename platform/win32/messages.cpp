// user32/kernel32 implementation of platform/messages.h.
#include "platform/messages.h"

#include <windows.h>

namespace platform {

std::uint32_t TickCount() { return GetTickCount(); }

// A WM_QUIT taken here is dispatched like any other message; the installer's buttons, the only
// sources of WM_QUIT, are disabled while it unpacks.
void DrainMessageQueue(std::uint16_t dialogWindow) {
    MSG message;
    const HWND dialog = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(dialogWindow));
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (dialogWindow != 0 && IsDialogMessageA(dialog, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void SendProgressCommand(std::uint16_t window, std::int16_t tag, std::uint16_t* cell) {
    SendMessageA(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)), WM_COMMAND,
                 static_cast<WPARAM>(static_cast<std::int32_t>(tag)), reinterpret_cast<LPARAM>(cell));
}

bool KeyIsDown(std::int16_t virtualKey) { return GetAsyncKeyState(virtualKey) < 0; }

}  // namespace platform
