// What became of an install: the entries that could not be written, the archive's own faults,
// the links not made; and what the window says about it (the status line, the error box, the
// process's exit code). Portable, so that the host tests check the texts.
#pragma once

#include <cstdint>
#include <string>

#include "app/exit_codes.h"
#include "zip/unpack.h"

namespace app {

// Why one entry is missing, as the error box words it.
enum class EntryFault {
    AccessDenied,
    DiskFull,
    InUse,
    DamagedData,
    Unsupported,
    UnsafeName,
    FolderNotMade,
    OtherWriteError,  // with its Windows error code
};

struct InstallOutcome {
    bool archiveUnusable = false;  // not a ZIP archive, no central directory, or not read
    // The system's error code when the archive could not be opened or read (archiveUnusable is
    // then set too): a failure of the machine, not of the archive's content.
    std::uint32_t archiveReadError = 0;
    unsigned declaredEntries = 0;  // the end record's count
    unsigned listedEntries = 0;    // the entries the walk delivered
    unsigned failedEntries = 0;    // files and folders not installed
    std::string firstFailedPath;   // the first of them, as a full path
    EntryFault firstFault = EntryFault::DamagedData;
    std::uint32_t firstErrorCode = 0;  // for OtherWriteError
    bool startMenuLinkFailed = false;
    bool desktopLinkFailed = false;
    bool registrationFailed = false;  // the uninstaller's file or the uninstall entry
    // The run was undone: the install folder is as it was before it (an upgrade: the version that
    // was there; else nothing of the install).
    bool undone = false;
    bool upgrade = false;  // an earlier install was there: its uninstaller stood before the run
    bool cancelledByUser = false;  // Annuler, in the box about a file in use
    // Not enough room on the install folder's volume, found before anything was written.
    std::uint64_t neededBytes = 0;
    std::uint64_t availableBytes = 0;
    std::string drive;  // "C:", as the install folder's path spells it; empty when there was room

    // Counts an entry the driver reported; `writeError` is the one the driver reported with it.
    void Record(const std::string& fullPath, zip::EntryOutcome outcome, zip::ExtractResult result,
                std::uint32_t writeError);
    // A file that could not take its name when the run's files were put in place.
    void RecordCommitFailure(const std::string& fullPath, std::uint32_t error);
    // Whether every entry of the payload was written and checked: the run may put them in place.
    bool EveryEntryStaged() const { return !archiveUnusable && failedEntries == 0 && UnlistedEntries() == 0; }
    // The entries the end record counts that the walk never delivered.
    unsigned UnlistedEntries() const { return declaredEntries > listedEntries ? declaredEntries - listedEntries : 0; }
    bool Complete() const;
    ExitCode Code() const;
};

// The status line at the end: "Installation terminée.", "Installation incomplète." or
// "Installation annulée.".
const char* FinalStatus(const InstallOutcome& outcome);
// The error box's text for an incomplete install (code page 1252); empty when complete.
std::string FailureText(const InstallOutcome& outcome);
// Why one entry the driver reported could not be installed, as the error box words it (code page
// 1252); for the log, which names every such entry.
std::string EntryFailureReason(zip::EntryOutcome outcome, zip::ExtractResult result, std::uint32_t writeError);
// The question asked when a file of the install folder is held open by another program.
std::string FileInUseText(const std::string& path);

}  // namespace app
