// The names and sizes the payload archive's central directory lists, read from the archive's
// bytes in memory (the resource the program carries): what an install writes, and so what the
// uninstaller removes and the uninstall entry's size counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct PayloadEntry {
    std::string name;  // as the archive holds it, '/' or '\' between folders
    std::uint32_t size = 0;
    bool folder = false;  // the name ends in '/' or '\'
};

// Every entry of the central directory, in its order. The directory is found through the end
// record (searched back from the end, over at most a maximal comment) and taken to end where
// the end record starts, so bytes in front of the archive do not matter. Nothing when there is
// no end record or the directory does not fit the bytes or holds a damaged header.
std::optional<std::vector<PayloadEntry>> ReadPayloadDirectory(const void* bytes, std::size_t size);

// The name as the install writes it below the install folder: the engine's directory reader's
// rule (zip/entry_name.h).
std::string InstalledName(const std::string& stored);

// The files the install writes, relative, in the directory's order: every entry but folders and
// the names the install skips (empty, rooted, with '..' or a device name).
std::vector<std::string> InstalledFiles(const std::vector<PayloadEntry>& payload);

// The folders the payload's names hold (its folder entries' and its files' folders), each once,
// relative, without the final '\', parents before their folders. Names the install skips (rooted,
// with '..' or a device name) add none.
std::vector<std::string> PayloadFolders(const std::vector<PayloadEntry>& payload);

}  // namespace app
