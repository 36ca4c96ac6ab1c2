// A Windows handle owned for its scope: closed once, whatever way the scope is left. Both of the
// values that mean "no handle" (INVALID_HANDLE_VALUE from CreateFile, null from the others) are
// never closed.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace platform::win32 {

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
    }
};
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

}  // namespace platform::win32
