// An install or an upgrade as one transaction over the install folder: every file is written
// and checked under a temporary name (the engine's staged files, zip/unzip/extract.h), the
// uninstaller too; only then do the new files take their names, each file they replace moved
// aside until the end, so that the run can be undone to the byte. The journal (app/journal.h,
// stored by app/journal_storage.h), beside the install folder in its parent, lets the next run
// finish or undo a run that stopped.
//
// The stages (JournalStage) and what moves a run between them:
//
//   from          to            by
//   (none)        Staging       Transaction::Begin: the journal written before anything changes
//   Staging       Staging       Transaction::Stage, Transaction::StageUninstaller: one file more
//   Staging       Committing    Transaction::Commit: every file on the disk, the names moved aside chosen
//   Committing    Committed     Transaction::Commit: every file at its name
//   Committed     (none)        Transaction::End: the files moved aside go, then the journal
//   any           (none)        Transaction::Undo: the folder as before the run, then the journal goes
//   Staging       (none)        RecoverInterruptedRun (the next run): the temporary names and made folders go
//   Committing,   (none)        RecoverInterruptedRun (the next run): the renames finished, the files
//   Committed                   moved aside gone, then the journal
//   Committing,   unchanged     RecoverInterruptedRun, when a file still cannot take its name: the
//   Committed                   journal and every file it names kept for the run after
//
// The install folder and its parent lie below Program Files, which only administrators may
// change: what the journal names there and what is found there is the installer's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/install_files.h"
#include "app/install_layout.h"
#include "app/journal.h"
#include "platform/files.h"
#include "zip/unzip/extract.h"

namespace app {

// A staged file's handle while the file is still open for writing, as the engine hands it over:
// written through to the disk on it and, when still open at the commit, renamed through it, so
// that the file is not opened again by name. Closed once, when it is let go or with its owner.
class StagedHandle {
public:
    StagedHandle() = default;
    explicit StagedHandle(platform::File file) : file_(file) {}
    StagedHandle(StagedHandle&& other) noexcept : file_(other.file_) { other.file_ = {}; }
    StagedHandle& operator=(StagedHandle&& other) noexcept;
    StagedHandle(const StagedHandle&) = delete;
    StagedHandle& operator=(const StagedHandle&) = delete;
    ~StagedHandle() { Close(); }
    void Close() { platform::CloseFile(file_); }
    platform::File file() const { return file_; }

private:
    platform::File file_;
};

class Transaction {
public:
    // Staged files kept open at most: when this many are, they are written through and closed, so
    // that a payload of many thousand files does not hold as many handles. Those still open at the
    // commit take their names through their handles.
    static constexpr std::size_t MostOpenFilesByDefault = 2048;

    explicit Transaction(InstallLayout layout, std::size_t mostOpenFiles = MostOpenFilesByDefault);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // A transaction still open when it goes (an exception on the way out) is undone: a run that
    // stops without being killed never leaves the install folder half done.
    ~Transaction();

    // Notes which of the payload's folders (`folders`, relative, parents first) stand, and writes
    // the journal (Staging) before anything else changes; the parent folder, where the journal
    // lives, is made first when missing. 0 or the Windows error (nothing changed then).
    std::uint32_t Begin(const std::vector<std::string>& folders, const std::string& version,
                        const std::string& publisher, std::uint64_t payloadBytes);

    // A file written under `staged` to take `final` (absolute paths below the install folder). A
    // later file for the same final name takes the place of the earlier one, whose file goes.
    // `open`, when given, is the file still open for writing (the engine's handle), the
    // transaction's from now on.
    void Stage(const std::string& staged, const std::string& final, platform::File open = {});

    // The uninstaller the program embeds (app/uninstaller_file.h), written under a temporary name in
    // the install folder. 0 or the Windows error: ERROR_FILENAME_EXCED_RANGE when the folder leaves
    // no room for a temporary name, ERROR_FILE_EXISTS when every name tried is taken.
    std::uint32_t StageUninstaller();

    // Every staged file written through to the disk, then the files take their names; the journal
    // says Committing, then Committed. A file that another program holds open is asked about
    // (`askRetry` with its path: true tries again). On a failure the run is not undone here: the
    // caller undoes it. 0, or the Windows error with the path it concerns.
    std::uint32_t Commit(const std::function<bool(const std::string&)>& askRetry, std::string& failedPath);

    // Puts the install folder back as it was before the run (the files moved aside back at their
    // names, with their bytes, stamps and attributes; every file and folder the run made gone) and
    // removes the journal. Nothing when the transaction is not open.
    void Undo();

    // The run is whole: the files moved aside go, and the journal.
    void End();

    // Begun, and neither undone nor ended.
    bool IsOpen() const { return open_; }
    // An earlier install's uninstaller stood when the transaction was made.
    bool IsUpgrade() const { return upgrade_; }
    // The install folder's parent did not stand when the run began.
    bool MadeParentFolder() const { return journal_.madeParentFolder; }
    // The layout, spelt as given: the one the file calls use.
    const InstallLayout& Layout() const { return layout_; }
    // What the engine hands its staged files to (zip/unzip/extract.h): each goes to Stage. Its
    // number is the run's one count of temporary names: the payload's, the uninstaller's and the
    // names files are moved aside to take theirs from it, so that no two meet in one folder.
    zip::StagedFiles& EngineStaging() { return engineStaging_; }

private:
    // One file of the run, from its staging on (relative names, as the journal has them).
    struct StagedFile {
        std::string staged;
        std::string final;
        std::string aside;       // chosen at the commit when a file stands at `final`
        StagedHandle handle;     // open while the engine's handle is the transaction's
        bool onDisk = false;     // written through already
        bool replaced = false;   // a later file for the same final name took its place
    };

    Journal JournalNow() const;
    std::uint32_t WriteTheJournal() const;
    std::uint32_t WriteThroughStaged(std::string& failedPath);
    std::uint32_t ChooseAsideNames(std::vector<Found>& standing, std::string& failedPath);
    std::uint32_t TakeName(StagedFile& file);
    void CloseOpenFiles();

    InstallLayout layout_;
    std::size_t mostOpenFiles_;
    // The journal but its files, which the records above hold: the stage, what the run makes, the
    // version; JournalNow() puts the two together.
    Journal journal_;
    std::vector<StagedFile> files_;
    std::unordered_map<std::string, std::size_t> byFinalName_;  // a final name, folded to one case: its file
    std::size_t openFiles_ = 0;
    zip::StagedFiles engineStaging_;
    // The first failure of a write-through made while staging, told by the commit: the Windows
    // error and the final name of the file.
    std::uint32_t flushError_ = 0;
    std::string flushFailedPath_;
    bool upgrade_ = false;
    bool open_ = false;
};

// What an interrupted run left, finished or undone (see app/journal.h), then the debris of
// stopped runs: the temporary names in the install's folders (`folders`, relative, and those the
// journal names) and the private folders of the temporary archive.
// When an interrupted commit cannot be finished (a file held past the retries) or a journal that
// stands cannot be read, `error` says why and `failedPath` names the file: the journal is kept with
// everything it names, nothing is finished, and the caller must not begin a run over it.
struct Recovery {
    std::optional<Journal> journal;  // the interrupted run's (a removal takes its files away too)
    bool finished = false;           // its commit was finished: its uninstall entry is the caller's
    std::uint32_t error = 0;
    std::string failedPath;
};
Recovery RecoverInterruptedRun(const InstallLayout& layout, const std::vector<std::string>& folders);

}  // namespace app
