// The unpacking driver: the archive is listed once, then every entry is made a folder or handed
// to ExtractEntry, straight at its local header, in directory order.
#include "zip/unpack.h"

#include <string_view>
#include <vector>

#include "platform/files.h"
#include "zip/ZipRead.h"
#include "zip/data_spans.h"
#include "zip/entry_name.h"
#include "zip/packdefs.h"
#include "zip/unzip/extract.h"
#include "zip/unzip/folders.h"
#include "zip/unzip/streams.h"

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
//
// A path longer than an entry's path may be (MaxPathLength) is left alone: no entry could be
// written below it, and each level tried is a path call of its own, whose cost grows with the
// path's depth where the system walks it one level at a time.
void ForceFolders(std::string path) {
    if (path.empty() || path.size() - 1 > static_cast<std::size_t>(MaxPathLength)) return;
    path.pop_back();
    if (path.size() < 3 || FolderExists(path)) return;
    const std::string parent = ExtractFilePath(path);
    if (parent == path) return;
    ForceFolders(parent);
    platform::MakeFolder(path.c_str());  // a failure shows when the entries are written
}

namespace {

// One entry of the list: its name as the directory reader delivers it ('\\' separators), the
// absolute position of its local header, and the sizes its directory entry declares.
struct ListedEntry {
    std::string Name;
    std::uint32_t HeaderOffset = 0;
    std::uint32_t PackedSize = 0;
    std::uint32_t Size = 0;
};
// In directory order, duplicates kept.
using EntryList = std::vector<ListedEntry>;

ArchiveSeen ListArchiveEntries(const std::string& archivePath, EntryList& list) {
    ZipDirCursor cursor{};
    ArchiveSeen seen = OpenArchive(archivePath.c_str(), cursor);
    if (seen.Usable() && cursor.Buffer) {
        do {
            list.push_back({cursor.Name, cursor.HeaderOffset, cursor.PackedSize, cursor.Size});
        } while (NextZipEntry(cursor) == DirEntryParsed);
    }
    CloseZipDirectory(cursor);
    seen.listedEntries = static_cast<unsigned>(list.size());
    return seen;
}

// True when a local header's signature stands at `offset`. Only then does ExtractEntry read the
// entry's data, and only then is the entry's span checked and claimed: a directory entry that
// points nowhere (into another entry's data, past the end) fails on its own without reading
// anything.
bool LocalHeaderAt(platform::File archive, std::uint32_t offset) {
    std::uint8_t signature[4] = {};
    std::uint32_t got = 0;
    return platform::SeekFile(archive, offset) == 0 && platform::ReadFile(archive, signature, 4, got) == 0 &&
           got == 4 && LoadLittle32(signature) == LocalHeaderSignature;
}

// A folder entry: made with its missing parents; it has failed when no folder (a link is none)
// stands at its path afterwards.
ExtractResult MakeFolderEntry(const std::string& fullPath) {
    ForceFolders(fullPath);
    const std::string folder = fullPath.substr(0, fullPath.size() - 1);
    return IsRealFolder(folder.c_str()) ? ExtractOk : ExtractWriteFailed;
}

// A failed entry is simply missing; the walk goes on with the next one. Its output stops at the
// size the directory declares for it.
EntryExtraction ExtractEntryAt(const std::string& archivePath, const std::string& fullPath, const ListedEntry& entry,
                               std::uint16_t progressWindow, std::int16_t progressTag, StagedFiles* staged) {
    return ExtractEntryReporting(archivePath.c_str(), fullPath.c_str(), 0,
                                 static_cast<std::int32_t>(entry.HeaderOffset), progressWindow, progressTag, entry.Size,
                                 staged);
}

}  // namespace

ArchiveSeen UnpackArchiveReporting(const std::string& archivePath, const std::string& targetFolder,
                                   const EntryReport& report, std::uint16_t progressWindow, std::int16_t progressTag,
                                   const EntryProgress& progress, StagedFiles* staged) {
    // The engine's listener is the driver's for the whole walk, whatever way it ends.
    struct Listening {
        explicit Listening(const EntryProgress& progress) { State.ProgressListener = progress; }
        Listening(const Listening&) = delete;
        Listening& operator=(const Listening&) = delete;
        ~Listening() { State.ProgressListener = nullptr; }
    } listening(progress);
    EntryList list;
    ForceFolders(targetFolder);
    const ArchiveSeen seen = ListArchiveEntries(archivePath, list);
    // Legitimate archives never share bytes between entries: an entry whose declared data meets
    // the bytes that one extracted before used is refused, so that a few kilobytes cannot decode
    // to gigabytes (zip/data_spans.h).
    ClaimedSpans claimed;
    platform::FileOwner archive;
    if (!list.empty()) platform::OpenForReading(archivePath.c_str(), archive.get());
    for (const ListedEntry& entry : list) {
        EntryOutcome outcome = EntryOutcome::Extracted;
        EntryExtraction extraction;
        const std::string fullPath = targetFolder + entry.Name;
        if (IsUnsafeEntryName(entry.Name)) {
            outcome = EntryOutcome::SkippedUnsafeName;
        } else if (!fullPath.empty() && fullPath.back() == '\\') {
            outcome = EntryOutcome::Folder;
            extraction.result = MakeFolderEntry(fullPath);
        } else if (!LocalHeaderAt(archive.get(), entry.HeaderOffset)) {
            extraction = ExtractEntryAt(archivePath, fullPath, entry, progressWindow, progressTag, staged);
        } else if (MeetsClaimed(claimed, EntrySpan(entry.HeaderOffset, entry.PackedSize))) {
            extraction.result = ExtractBadArchive;
        } else {
            extraction = ExtractEntryAt(archivePath, fullPath, entry, progressWindow, progressTag, staged);
            Claim(claimed, EntrySpan(entry.HeaderOffset, LastEntryInputUsed()));
        }
        if (report) report(entry.Name, outcome, extraction.result, extraction.writeError);
    }
    // The pumps drain by time (PumpMessages): what was posted since the last drain is taken now.
    DrainMessagesNow(progressWindow);
    return seen;
}

void UnpackArchive(std::string archivePath, std::string targetFolder) {
    UnpackArchiveReporting(archivePath, targetFolder, nullptr);
}

}  // namespace zip
