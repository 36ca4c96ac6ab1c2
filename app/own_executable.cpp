#include "app/own_executable.h"

#include <windows.h>

namespace app {

std::string OwnExecutablePath() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return {};
    return std::string(path, length);
}

}  // namespace app
