// What the extraction engine needs from the window system: the tick count, draining the
// thread's message queue, the synchronous progress message and the polled abort key.
// On Windows these are the user32/kernel32 calls; in the host build they are hooks that tests
// set (platform/host_hooks.h).
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since system start, wrapping at 2^32.
std::uint32_t TickCount();

// Takes every queued message of this thread and dispatches it. When `dialogWindow` is not 0,
// a message that the dialog manager handles for that window is done there.
void DrainMessageQueue(std::uint16_t dialogWindow);

// Sends WM_COMMAND synchronously to `window` (zero-extended) with wParam = `tag`
// (sign-extended) and lParam = `cell`; the receiver may store into the cell before this returns.
void SendProgressCommand(std::uint16_t window, std::int16_t tag, std::uint16_t* cell);

// True while the key with this virtual-key code is down.
bool KeyIsDown(std::int16_t virtualKey);

}  // namespace platform
