// An install or an upgrade as one transaction over the install folder: every file is written
// and checked under a temporary name (the engine's staged files, zip/unzip/extract.h), the
// uninstaller too; only then do the new files take their names, each file they replace moved
// aside until the end, so that the run can be undone to the byte. The journal (app/journal.h),
// beside the install folder in its parent, lets the next run finish or undo a run that stopped.
//
// The install folder and its parent lie below Program Files, which only administrators may
// change: what the journal names there and what is found there is the installer's own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/install_layout.h"
#include "app/journal.h"
#include "app/payload_directory.h"
#include "platform/files.h"

namespace app {

// A staged file still open for writing, as the engine hands it over: written through to the disk
// on this handle and, when still held at the commit, renamed through it, so that it is not opened
// again by name. `file` is its index in journal.files.
struct HeldFile {
    std::size_t file = 0;
    platform::File handle;
};

// The staged files held open; each is closed when a batch of them has been written through (see
// Transaction::mostHeldFiles), after the commit's renames, or with the transaction.
class HeldFiles {
public:
    HeldFiles() = default;
    HeldFiles(const HeldFiles&) = delete;
    HeldFiles& operator=(const HeldFiles&) = delete;
    ~HeldFiles() { CloseAll(); }
    void CloseAll();
    // Closes the handle held for journal.files[file], if one is.
    void Close(std::size_t file);
    std::vector<HeldFile> files;
};

struct Transaction {
    InstallLayout layout;
    Journal journal;
    bool upgrade = false;  // an earlier install's uninstaller stood before the run
    std::vector<std::string> stagedSoFar;  // absolute, while the payload is written (Staging)
    std::unordered_map<std::string, std::size_t> fileIndex;  // a final name, folded to one case: its file
    // The number the run's next temporary name tries first (zip/unzip/temporary_name.h): the staged
    // payload's, the uninstaller's and the names files are moved aside to all take theirs from here
    // on, so that no two meet in one folder.
    std::uint32_t nextTemporaryNumber = 0;
    HeldFiles held;
    // Staged files held open at most: when this many are, they are written through and closed, so
    // that a payload of many thousand files does not hold as many handles. Those still held at the
    // commit take their names through their handles.
    std::size_t mostHeldFiles = 2048;
    std::vector<bool> onDisk;  // by index in journal.files: written through already (missing: not yet)
    // The first failure of a write-through made while staging, told by the commit: the Windows
    // error and the final name of the file.
    std::uint32_t flushError = 0;
    std::string flushFailedPath;
    bool open = false;  // begun, and neither undone nor ended
};

// Undoes a transaction that is left open when its scope ends (an exception on the way out): a run
// that stops without being killed never leaves the install folder half done.
class UndoUnlessClosed {
public:
    explicit UndoUnlessClosed(Transaction& transaction) : transaction_(transaction) {}
    UndoUnlessClosed(const UndoUnlessClosed&) = delete;
    UndoUnlessClosed& operator=(const UndoUnlessClosed&) = delete;
    ~UndoUnlessClosed();

private:
    Transaction& transaction_;
};

// The journal's path: beside the install folder, in its parent.
std::string JournalPath(const InstallLayout& layout);

// The parent folder while a run makes it: made under this name, the first journal written into
// it, then renamed to the parent's name. A run stopped in between leaves only this name, which the
// next run's recovery takes away with what it holds.
std::string ParentBeingMade(const InstallLayout& layout);

// Notes which of the payload's folders stand, and writes the journal (Staging) before anything
// else changes; the parent folder, where the journal lives, is made first when missing. 0 or the
// Windows error (nothing changed then).
std::uint32_t BeginTransaction(Transaction& transaction, const std::vector<PayloadEntry>& payload,
                               const std::string& version, const std::string& publisher, std::uint64_t payloadBytes);

// A file written under `staged` to take `final` (absolute paths below the install folder). A later
// file for the same final name takes the place of the earlier one, whose file goes. `open`, when
// given, is the file still open for writing (the engine's handle), the transaction's from now on.
void AddStagedFile(Transaction& transaction, const std::string& staged, const std::string& final,
                   platform::File open = {});

// The uninstaller the program embeds (app/uninstaller_file.h), written under a temporary name in
// the install folder. 0 or the Windows error: ERROR_FILENAME_EXCED_RANGE when the folder leaves no
// room for a temporary name, ERROR_FILE_EXISTS when every name tried is taken.
std::uint32_t StageUninstaller(Transaction& transaction);

// Every staged file written through to the disk, then the files take their names; the journal
// says Committing, then Committed. A file that another
// program holds open is asked about (`askRetry` with its path: true tries again). On a failure the
// run is not undone here: the caller undoes it. 0, or the Windows error with the path it concerns.
std::uint32_t CommitFiles(Transaction& transaction, const std::function<bool(const std::string&)>& askRetry,
                          std::string& failedPath);

// Puts the install folder back as it was before the run (the files moved aside back at their names,
// with their bytes, stamps and attributes; every file and folder the run made gone) and removes
// the journal.
void UndoTransaction(Transaction& transaction);

// The run is whole: the files moved aside go, and the journal.
void EndTransaction(Transaction& transaction);

// What an interrupted run left, finished or undone (see app/journal.h), then the debris of
// stopped runs: the temporary names in the install's folders (`folders`, relative, and those the
// journal names) and the private folders of the temporary archive.
struct Recovery {
    std::optional<Journal> journal;  // the interrupted run's (a removal takes its files away too)
    bool finished = false;           // its commit was finished: its uninstall entry is the caller's
};
Recovery RecoverInterruptedRun(const InstallLayout& layout, const std::vector<std::string>& folders);

// The uninstall entry of a run whose commit a later run finished: written, telling the new
// version, where the uninstaller stands, keeping what an entry already records of the links.
void WriteEntryOfFinishedRun(const InstallLayout& layout, const Journal& journal);

// The payload's folders, relative, without the final '\', parents before their folders.
std::vector<std::string> PayloadFolders(const std::vector<PayloadEntry>& payload);

}  // namespace app
