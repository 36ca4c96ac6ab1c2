// The data the program carries as resources, the one look-up the installer and the uninstaller
// share:
// - the payload, type "ZIP", integer id 1: the archive the installer writes out and unpacks
//   (the installer only);
// - the payload's directory, type "ZIPDIR", id 1: the archive's central directory and end
//   record, cut out of it at build time (scripts/make-payload-directory.py), from which the
//   uninstaller reads the names to remove (the uninstaller only);
// - the uninstaller, type "UNINSTALLER", id 1: the small build's executable, which the install
//   writes into the install folder (the installer only).
// The bytes lie in the running image, which the system keeps from being written while it is
// mapped: no other program can change them between the start and their use.
#pragma once

#include <cstdint>
#include <optional>

namespace app {

struct ResourceBytes {
    const void* bytes = nullptr;
    std::uint32_t size = 0;
};

// Each resource is looked up in the running executable, by its own file name (the part of its
// full path after the last '\' or ':'). Nothing when the program does not carry it, or it is empty.
std::optional<ResourceBytes> FindPayload();
std::optional<ResourceBytes> FindUninstaller();

// The bytes to read the payload's directory from: the directory the uninstaller carries, or the
// whole payload in the installer.
std::optional<ResourceBytes> FindPayloadDirectory();

}  // namespace app
