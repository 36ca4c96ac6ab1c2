// Host build: the window-system calls of platform/messages.h go to the hooks that tests set.
#include "platform/host_hooks.h"
#include "platform/messages.h"

namespace platform {

std::uint32_t TickCount() {
    if (hooks::tickCount) return hooks::tickCount();
    static std::uint32_t idleClock = 0;
    return ++idleClock;
}

void DrainMessageQueue(std::uint16_t dialogWindow) {
    if (hooks::drainMessageQueue) hooks::drainMessageQueue(dialogWindow);
}

void SendProgressCommand(std::uint16_t window, std::int16_t tag, std::uint16_t* cell) {
    if (hooks::sendCommand)
        hooks::sendCommand(window, static_cast<std::uint32_t>(static_cast<std::int32_t>(tag)), cell);
}

bool KeyIsDown(std::int16_t virtualKey) { return hooks::keyIsDown && hooks::keyIsDown(virtualKey); }

}  // namespace platform
