#include "app/own_executable.h"

#include <windows.h>

#include <memory>
#include <type_traits>
#include <vector>

namespace app {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
    }
};
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

OwnedHandle& Held() {
    static OwnedHandle held;
    return held;
}

constexpr DWORD LongPathLength = 32768;

}  // namespace

void HoldOwnExecutable() {
    std::vector<wchar_t> path(LongPathLength);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), LongPathLength);
    if (length == 0 || length >= LongPathLength) return;
    // Read sharing only: while this handle is open, no one can write, rename or delete the file.
    const HANDLE file =
        CreateFileW(path.data(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) Held().reset(file);
}

std::uint64_t OwnExecutableSize() {
    LARGE_INTEGER size{};
    if (!Held() || !GetFileSizeEx(Held().get(), &size) || size.QuadPart < 0) return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool CopyOwnExecutable(const std::string& path) {
    if (!Held()) return false;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(Held().get(), start, nullptr, FILE_BEGIN)) return false;
    OwnedHandle target(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (target.get() == INVALID_HANDLE_VALUE) return false;
    std::vector<char> buffer(64 * 1024);
    bool copied = true;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(Held().get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            copied = false;
            break;
        }
        if (read == 0) break;
        DWORD written = 0;
        if (!WriteFile(target.get(), buffer.data(), read, &written, nullptr)) {
            copied = false;
            break;
        }
        if (written != read) {
            SetLastError(ERROR_DISK_FULL);
            copied = false;
            break;
        }
    }
    DWORD error = copied ? 0 : GetLastError();
    if (!CloseHandle(target.release()) && error == 0) error = GetLastError();
    if (error == 0) return true;
    DeleteFileA(path.c_str());
    SetLastError(error);
    return false;
}

std::string OwnExecutablePath() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return {};
    return std::string(path, length);
}

}  // namespace app
