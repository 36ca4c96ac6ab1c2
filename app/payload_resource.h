// The payload: the ZIP archive the program carries as its resource of type "ZIP", integer id 1.
// The installer writes it out and unpacks it; the uninstaller reads its directory.
#pragma once

#include <cstdint>
#include <optional>

namespace app {

struct PayloadBytes {
    const void* bytes = nullptr;
    std::uint32_t size = 0;
};

// The resource in the running executable, which is looked up by its own file name (the part of
// its full path after the last '\' or ':'). Nothing when it carries no payload, or an empty one.
std::optional<PayloadBytes> FindPayload();

}  // namespace app
