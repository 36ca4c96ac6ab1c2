// The image's load configuration, for its one field that matters here: DependentLoadFlags.
// Windows 10 1607 and later load the DLLs that the program's statically imported DLLs import
// with these flags: from the system folder only, never from the program's folder.
//
// GNU ld of this toolchain does not point the optional header's load configuration entry at the
// structure; cmake/set_load_config.py does it after the link, and the shipped-binary check
// asserts the result.
#include <windows.h>

#include <cstddef>

namespace {

#if defined(_WIN64)
using LoadConfig = IMAGE_LOAD_CONFIG_DIRECTORY64;
#else
using LoadConfig = IMAGE_LOAD_CONFIG_DIRECTORY32;
#endif

// The structure up to the safe exception handler fields (0x48 bytes in 32-bit images, 0x70 in
// 64-bit ones): the size every Windows from Vista on knows. The later fields (control flow
// guard and on) are left out, so no loader looks for them.
constexpr DWORD LoadConfigSize = offsetof(LoadConfig, SEHandlerCount) + sizeof(LoadConfig::SEHandlerCount);
static_assert(LoadConfigSize == (sizeof(void*) == 8 ? 0x70 : 0x48));
static_assert(offsetof(LoadConfig, Reserved1) == (sizeof(void*) == 8 ? 0x4E : 0x36));

constexpr LoadConfig MakeLoadConfig() {
    LoadConfig config{};
    config.Size = LoadConfigSize;
    config.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;  // DependentLoadFlags, in older headers' words
    return config;
}

}  // namespace

// The name the linker and the system's tools know the structure by.
extern "C" const LoadConfig _load_config_used;
extern "C" __attribute__((used)) const LoadConfig _load_config_used = MakeLoadConfig();
