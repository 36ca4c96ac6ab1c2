// Host build only: the stand-ins for the window system behind platform/messages.h. Tests set
// these to drive the clock, to re-enter the engine from the message pump, to receive progress
// messages and to press the abort key. Unset hooks behave like an idle system: a clock that
// advances by one millisecond per call, an empty queue, no receiver, no key down.
#pragma once

#include <cstdint>
#include <functional>

namespace platform::hooks {

inline std::function<std::uint32_t()> tickCount;
inline std::function<void(std::uint16_t dialogWindow)> drainMessageQueue;
inline std::function<void(std::uint16_t window, std::uint32_t wParam, std::uint16_t* cell)> sendCommand;
inline std::function<bool(int virtualKey)> keyIsDown;

// A clock that reads `step` milliseconds later at each reading, the first one at `start` + `step`.
inline void SetSteppingClock(std::uint32_t step, std::uint32_t start = 0) {
    tickCount = [now = start, step]() mutable { return now += step; };
}

inline void Reset() {
    tickCount = nullptr;
    drainMessageQueue = nullptr;
    sendCommand = nullptr;
    keyIsDown = nullptr;
}

}  // namespace platform::hooks
