// The unpacking driver: every entry of an archive into a target folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "zip/ZipRead.h"
#include "zip/entry_name.h"  // IsUnsafeEntryName, which the driver applies to every entry
#include "zip/unzip/extract.h"
#include "zip/unzip/results.h"

namespace zip {

// What the driver did with an entry.
enum class EntryOutcome {
    Extracted,          // handed to ExtractEntry, whose result comes with it; or refused before
    Folder,             // a name ending in '\': the folder was made, or could not be
    SkippedUnsafeName,  // a name that would leave the target folder, or names a device
};

// Hears every entry of the list, in list order, with what became of it: `result` is
// ExtractEntry's for an extracted entry, ExtractBadArchive for one whose data overlaps an entry's
// before it (nothing is extracted then), ExtractWriteFailed for a folder that does not stand at
// its path afterwards, ExtractOk otherwise. `writeError` is the Windows error behind an extracted
// entry's ExtractWriteFailed (EntryExtraction::writeError), 0 for every other report.
using EntryReport =
    std::function<void(const std::string& name, EntryOutcome outcome, ExtractResult result, std::uint32_t writeError)>;

// Hears the percentage of the entry being extracted whenever it changes: 0 as the entry starts,
// then as its compressed data is read, and 100 once it is whole.
using EntryProgress = std::function<void(std::uint16_t percent)>;

// targetFolder must end with '\'. Creates it with its missing parents (see ForceFolders), then extracts every
// entry below it; reports nothing.
void UnpackArchive(std::string archivePath, std::string targetFolder);
// The same walk, telling `report` the outcome of each entry and `progress` how far the entry being
// extracted has come; the progress window and tag are handed to ExtractEntry (UnpackArchive
// passes none). With `staged`, every good file is handed to its receiver under its temporary name
// instead of taking its name (see StagedFiles), and `staged->nextNumber` is left behind every
// number the walk tried. Returns what it saw of the archive: no entry is reported unless it is
// Usable.
ArchiveSeen UnpackArchiveReporting(const std::string& archivePath, const std::string& targetFolder,
                                   const EntryReport& report, std::uint16_t progressWindow = 0,
                                   std::int16_t progressTag = 0, const EntryProgress& progress = nullptr,
                                   StagedFiles* staged = nullptr);
void ForceFolders(std::string path);
bool FolderExists(const std::string& path);

}  // namespace zip
