/*
 * Finds resources in the running executable by type and hands out pointers into its mapped image,
 * so nothing is copied and callers have nothing to free.
 */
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

std::optional<ResourceBytes> FindCarried(const char* type) {
    const HMODULE module = OwnModule();
    const HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), type);
    const HGLOBAL loaded = resource != nullptr ? LoadResource(module, resource) : nullptr;
    const DWORD size = resource != nullptr ? SizeofResource(module, resource) : 0;
    // SizeofResource gives 0 on failure, so an empty resource and a failed look-up end alike.
    if (loaded == nullptr || size == 0) return std::nullopt;
    return ResourceBytes{LockResource(loaded), size};
}

}  // namespace

std::optional<ResourceBytes> FindPayload() { return FindCarried("ZIP"); }

std::optional<ResourceBytes> FindUninstaller() { return FindCarried("UNINSTALLER"); }

std::optional<ResourceBytes> FindPayloadDirectory() {
    // The whole archive serves as well, since ReadPayloadDirectory searches from the end and
    // ignores what lies in front.
    if (std::optional<ResourceBytes> directory = FindCarried("ZIPDIR")) return directory;
    return FindPayload();
}

}  // namespace app
