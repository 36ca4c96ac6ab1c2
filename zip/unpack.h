// The unpacking driver: every entry of an archive into a target folder.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zip {

// The entry list: names as the directory reader delivers them ('\' separators) with the
// absolute position of each local header, in directory order, duplicates kept.
using EntryList = std::vector<std::pair<std::string, std::uint32_t>>;

// targetFolder must end with '\'. Creates it with its missing parents, then extracts every
// entry below it; reports nothing. Exceptions of the file layer pass through.
void UnpackArchive(std::string archivePath, std::string targetFolder);
void ListArchiveEntries(const std::string& archivePath, EntryList& list);
void ForceFolders(std::string path);
bool FolderExists(const std::string& path);

}  // namespace zip
