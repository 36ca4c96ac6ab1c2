// The unpacking driver: the archive is listed once, then every entry is made a folder or handed
// to ExtractEntry, straight at its local header, in directory order.
#include "zip/unpack.h"

#include <utility>
#include <vector>

#include "platform/files.h"
#include "zip/ZipRead.h"
#include "zip/unzip/extract.h"

namespace zip {
namespace {

// The path up to and including the last '\' or ':'.
std::string ExtractFilePath(const std::string& path) {
    const auto separator = path.find_last_of("\\:");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

}  // namespace

bool FolderExists(const std::string& path) {
    const std::uint32_t attributes = platform::FileAttributes(path.c_str());
    return attributes != platform::InvalidFileAttributes && (attributes & platform::FileAttributeDirectory) != 0;
}

// Climbs until an existing folder, a path of fewer than 3 characters (a drive root such as C:
// is never created) or a path ending in a separator, then creates the missing levels from the
// top down. The last character is dropped whatever it is: C:\a\bc is treated as C:\a\b.
void ForceFolders(std::string path) {
    if (path.empty()) return;
    path.pop_back();
    if (path.size() < 3 || FolderExists(path)) return;
    const std::string parent = ExtractFilePath(path);
    if (parent == path) return;
    ForceFolders(parent);
    platform::MakeFolder(path.c_str());  // a failure shows when the entries are written
}

bool IsUnsafeEntryName(const std::string& name) {
    if (!name.empty() && name.front() == '\\') return true;
    if (name.find(':') != std::string::npos) return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find('\\', start);
        const std::size_t length = (end == std::string::npos ? name.size() : end) - start;
        if (length == 2 && name.compare(start, 2, "..") == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

namespace {

// The entry list: names as the directory reader delivers them ('\\' separators) with the
// absolute position of each local header, in directory order, duplicates kept.
using EntryList = std::vector<std::pair<std::string, std::uint32_t>>;

void ListArchiveEntries(const std::string& archivePath, EntryList& list) {
    if (!IsZipArchive(archivePath.c_str())) return;
    ZipDirCursor cursor{};
    if (OpenZipDirectory(archivePath.c_str(), cursor) == DirEntryParsed) {
        do {
            list.emplace_back(cursor.Name, cursor.HeaderOffset);
        } while (NextZipEntry(cursor) == DirEntryParsed);
    }
    CloseZipDirectory(cursor);
}

}  // namespace

void UnpackArchiveReporting(const std::string& archivePath, const std::string& targetFolder, const EntryReport& report,
                            std::uint16_t progressWindow, std::int16_t progressTag) {
    EntryList list;
    ForceFolders(targetFolder);
    ListArchiveEntries(archivePath, list);
    for (const auto& [name, headerOffset] : list) {
        EntryOutcome outcome = EntryOutcome::Extracted;
        ExtractResult result = ExtractOk;
        if (IsUnsafeEntryName(name)) {
            outcome = EntryOutcome::SkippedUnsafeName;
        } else {
            const std::string fullPath = targetFolder + name;
            if (!fullPath.empty() && fullPath.back() == '\\') {
                ForceFolders(fullPath);
                outcome = EntryOutcome::Folder;
            } else {
                // A failed entry is simply missing; the walk goes on with the next one.
                result = ExtractEntry(archivePath.c_str(), fullPath.c_str(), 0, static_cast<std::int32_t>(headerOffset),
                                      progressWindow, progressTag);
            }
        }
        if (report) report(name, outcome, result);
    }
}

void UnpackArchive(std::string archivePath, std::string targetFolder) {
    UnpackArchiveReporting(archivePath, targetFolder, nullptr);
}

}  // namespace zip
