// Extraction of one entry into one file: the local header, the decoder dispatch, the data
// descriptor, the CRC-32 check, the time stamp and attributes (entry_time.h), and the folder
// walk that creates the folders missing on the output path (folders.h).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/files.h"
#include "zip/packdefs.h"
#include "zip/unzip/results.h"

namespace zip {

// Bit m set: method m can be decoded (stored, shrunk, reduced 1 to 4, imploded, deflated).
inline constexpr std::uint32_t SupportedMethodMask = 0x17F;
static_assert(SupportedMethodMask == 383);

// A busy flag older than this many milliseconds since the last message pump is the leftover of
// an extraction that ended by an exception.
inline constexpr std::uint32_t StaleBusyMilliseconds = 30000;

// The central directory's uncompressed size when it is not known (ZIP64 keeps it elsewhere).
inline constexpr std::uint32_t UnknownDeclaredSize = 0xFFFFFFFF;

// A caller that puts every file in place only once all of them are good (an install that commits
// its payload at once) hands ExtractEntryReporting one of these: a good entry's file is then not
// moved over its name but left under its temporary name, and handed to `receive` with its final
// name and still open for writing (its time stamp and attributes set); from then on file and handle
// are the receiver's, who must close the handle (writing the file through to the disk on it, if it
// wants). The temporary names of one run are distinct: each entry's numbers start at `nextNumber`,
// which is left behind every number tried, so that many files can wait in one folder, and a caller
// that needs more names of the kind in the same folders takes its numbers from there on.
//
// A receiver may also make the temporary files itself, ahead of the engine (on a thread of its
// own, while the engine decodes the entries before): `take`, when set, is asked for each file
// entry's temporary file just before the engine would create it. True: `temporary` holds a free
// name of TemporaryName's kind in the folder of `outputName` and `output` that file, new, empty and
// open as CreateNew opens it; the engine writes the entry into it as into its own. False: the
// engine creates the file itself, from `nextNumber` on, which the receiver has left behind every
// number it tried.
struct StagedFiles {
    std::function<void(const char* temporary, const char* outputName, platform::File output)> receive;
    std::function<bool(const char* outputName, char (&temporary)[MaxPathLength + 1], platform::File& output)> take;
    std::uint32_t nextNumber = 0;
};

// What ExtractEntryReporting did with an entry: its result and, behind an ExtractWriteFailed, the
// Windows error code of what failed (the creation of the temporary file, a write, ErrorDiskFull for
// a short one, or the move over the final name); `writeError` is 0 after any other result. It lets
// a caller say why a file could not be written.
struct EntryExtraction {
    ExtractResult result = ExtractOk;
    std::uint32_t writeError = 0;
};

// Extracts the entry whose local header is at `headerOffset` into `outputPath` (at most 259
// characters, a '\' appended for a folder included). Attribute bit 0x10, or a path ending in '\',
// makes a folder, which succeeds only when a folder stands at the path afterwards. With a progress
// window, a WM_COMMAND carrying `progressTag` reports the percentage; without one, `progressTag`
// is the virtual-key code polled for an abort.
//
// A file is written to a temporary name in its folder (zip/unzip/temporary_name.h) and moved
// over `outputPath` only once it is complete, CRC-checked, stamped and given its attributes: a
// failed entry leaves an existing file of that name as it was. Output beyond `declaredSize`
// (the directory's size of the entry, when the caller knows it) is not written: the entry fails
// with ExtractBadArchive. An output path naming the archive itself (the same file, also through
// another name) fails with ExtractWriteFailed. Failed removals are ignored: nothing is thrown.
// With `staged`, a good file is handed over instead of moved (see StagedFiles).
EntryExtraction ExtractEntryReporting(const char* archivePath, const char* outputPath, std::uint16_t attributes,
                                      std::int32_t headerOffset, std::uint16_t progressWindow, std::int16_t progressTag,
                                      std::uint32_t declaredSize, StagedFiles* staged);

// The same, moved over its name at once, telling the result alone.
ExtractResult ExtractEntry(const char* archivePath, const char* outputPath, std::uint16_t attributes,
                           std::int32_t headerOffset, std::uint16_t progressWindow, std::int16_t progressTag,
                           std::uint32_t declaredSize = UnknownDeclaredSize);

// The bytes of the archive that the latest ExtractEntry used behind the entry's local header and
// name: its compressed data as far as the decoder took it, and its data descriptor. 0 when the
// entry was refused before its data was read. An entry whose header declares more data than its
// decoder needs used only what the decoder took.
std::uint32_t LastEntryInputUsed();

}  // namespace zip
