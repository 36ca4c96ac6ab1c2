// The uninstaller the installer carries (app/payload_resource.h): a build of the program with the
// payload's directory and without its data, linked and signed on its own before the installer
// embeds it. What the install writes is the embedded copy in the running image, so nothing that
// lies on the disk beside the installer can take its place.
#pragma once

#include <cstdint>
#include <string>

namespace app {

// The embedded uninstaller's size in bytes; 0 when the program carries none.
std::uint64_t UninstallerSize();

// Writes the embedded uninstaller to `path`, a name that must be free; false on any failure
// (GetLastError says which, ERROR_FILE_NOT_FOUND when the program carries none), with no
// partial file left.
bool WriteUninstaller(const std::string& path);

}  // namespace app
