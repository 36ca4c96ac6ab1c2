#include "app/payload_resource.h"

#include <windows.h>

#include <string>

namespace app {
namespace {

constexpr DWORD ModulePathBufferSize = 261;

HMODULE OwnModule() {
    char path[ModulePathBufferSize] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, ModulePathBufferSize - 1);
    std::string name(path, length);
    const auto separator = name.find_last_of("\\:");
    if (separator != std::string::npos) name.erase(0, separator + 1);
    return GetModuleHandleA(name.c_str());
}

}  // namespace

std::optional<PayloadBytes> FindPayload() {
    const HMODULE module = OwnModule();
    const HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), "ZIP");
    const HGLOBAL loaded = resource != nullptr ? LoadResource(module, resource) : nullptr;
    const DWORD size = resource != nullptr ? SizeofResource(module, resource) : 0;
    if (loaded == nullptr || size == 0) return std::nullopt;
    return PayloadBytes{LockResource(loaded), size};
}

}  // namespace app
