// The program's own executable file, held open from the program's start without write or
// delete sharing. The installer runs from a download folder that every program of the user can
// write to: a file put at its name after the start must not become the uninstaller that the
// install copies into the install folder and an administrator later runs. Held this way, the
// file can be neither rewritten nor renamed nor replaced while the program runs; what is copied
// is what was opened at the start.
#pragma once

#include <cstdint>
#include <string>

namespace app {

// Opens the running executable; call it first thing. Without success (a system that refuses the
// open), CopyOwnExecutable fails.
void HoldOwnExecutable();

// Writes the held file's bytes to `path`, a name that must be free; false on any failure
// (GetLastError says which), with no partial copy left.
bool CopyOwnExecutable(const std::string& path);

// The held file's size in bytes; 0 when it is not held.
std::uint64_t OwnExecutableSize();

// The running executable's full path, as the ANSI calls name it; empty when it has no such name.
std::string OwnExecutablePath();

}  // namespace app
