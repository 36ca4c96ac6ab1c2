#include "app/install_outcome.h"

#include "app/texts.h"
#include "app/windows_reasons.h"
#include "platform/io_error.h"

namespace app {
namespace {

EntryFault FaultOf(zip::EntryOutcome outcome, zip::ExtractResult result, std::uint32_t writeError) {
    // The name and folder cases come first because they are told by the outcome; of the results
    // below, only a failed write goes on to the Windows error code.
    if (outcome == zip::EntryOutcome::SkippedUnsafeName) return EntryFault::UnsafeName;
    if (outcome == zip::EntryOutcome::Folder) return EntryFault::FolderNotMade;
    switch (result) {
    case zip::ExtractUnsupported:
    case zip::ExtractEncrypted: return EntryFault::Unsupported;
    case zip::ExtractWriteFailed: break;
    default: return EntryFault::DamagedData;  // CRC, bad archive, short read, aborted, busy
    }
    switch (FaultOfError(writeError)) {
    case SystemFault::AccessDenied: return EntryFault::AccessDenied;
    case SystemFault::DiskFull: return EntryFault::DiskFull;
    case SystemFault::InUse: return EntryFault::InUse;
    case SystemFault::Other: break;
    }
    return EntryFault::OtherWriteError;
}

std::string FaultText(EntryFault fault, std::uint32_t code) {
    switch (fault) {
    case EntryFault::DamagedData: return texts::FaultDamagedData;
    case EntryFault::Unsupported: return texts::FaultUnsupported;
    case EntryFault::UnsafeName: return texts::FaultUnsafeName;
    case EntryFault::FolderNotMade: return texts::FaultFolderNotMade;
    case EntryFault::AccessDenied:
    case EntryFault::DiskFull:
    case EntryFault::InUse:
    case EntryFault::OtherWriteError: break;
    }
    return WriteFailureReason(code);
}

}  // namespace

void InstallOutcome::Record(const std::string& fullPath, zip::EntryOutcome outcome, zip::ExtractResult result,
                            std::uint32_t writeError) {
    // Counted even when the entry failed, or it would be counted a second time as unlisted.
    ++listedEntries;
    // An unsafe name is a failure even when the result says ExtractOk.
    if (outcome != zip::EntryOutcome::SkippedUnsafeName && result == zip::ExtractOk) return;
    if (failedEntries++ > 0) return;
    firstFailedPath = fullPath;
    firstFault = FaultOf(outcome, result, writeError);
    firstErrorCode = writeError;
}

// Leaves listedEntries alone: this is no entry delivered by the walk, and counting it could hide
// one that is missing.
void InstallOutcome::RecordCommitFailure(const std::string& fullPath, std::uint32_t error) {
    if (failedEntries++ > 0) return;
    firstFailedPath = fullPath;
    firstFault = FaultOf(zip::EntryOutcome::Extracted, zip::ExtractWriteFailed, error);
    firstErrorCode = error;
}

bool InstallOutcome::Complete() const {
    // When room is short nothing has been unpacked, so the counters are zero and EveryEntryStaged
    // holds; drive therefore needs its own test.
    return !undone && drive.empty() && EveryEntryStaged() && !startMenuLinkFailed && !desktopLinkFailed &&
           !registrationFailed;
}

ExitCode InstallOutcome::Code() const {
    if (Complete()) return ExitCode::Installed;
    if (cancelledByUser) return ExitCode::Cancelled;
    if (!drive.empty()) return ExitCode::DiskFull;
    if (!undone && !archiveUnusable) return ExitCode::Incomplete;
    // A run undone for the first file that failed: a deployment tool can act on a full disk or a
    // file in use (free room, close the program, then run again), not on the other faults.
    if (undone && failedEntries > 0 && firstFault == EntryFault::DiskFull) return ExitCode::DiskFull;
    if (undone && failedEntries > 0 && firstFault == EntryFault::InUse) return ExitCode::FileInUse;
    return ExitCode::Failed;
}

const char* FinalStatus(const InstallOutcome& outcome) {
    if (outcome.Complete()) return texts::StatusDone;
    return outcome.Code() == ExitCode::Incomplete ? texts::StatusIncomplete : texts::StatusCancelled;
}

std::string FailureText(const InstallOutcome& outcome) {
    if (outcome.Complete()) return {};
    std::string text;
    if (!outcome.drive.empty()) {
        // Rounded up: the room shown as needed is never less than what is needed.
        constexpr std::uint64_t Mebibyte = 1024 * 1024;
        // 1048576 bytes are shown as 1, 1048577 as 2.
        text = texts::SpaceNeeded + std::to_string((outcome.neededBytes + Mebibyte - 1) / Mebibyte) + texts::SpaceOn +
               outcome.drive + texts::SpaceLeft + std::to_string((outcome.availableBytes + Mebibyte - 1) / Mebibyte) +
               texts::SpaceUnit;
    } else if (outcome.archiveUnusable && outcome.archiveReadError != 0) {
        text = texts::ArchiveUnreadableBefore + platform::IoErrorText(outcome.archiveReadError) +
               texts::ArchiveUnreadableAfter;
    } else if (outcome.archiveUnusable) {
        text = texts::ArchiveUnusable;
    } else {
        // With 10 entries declared, 8 listed and 1 of those failed, missing is 1 + 2 = 3.
        const unsigned missing = outcome.failedEntries + outcome.UnlistedEntries();
        if (missing == 1) {
            text = texts::OneFileFailed;
        } else if (missing > 1) {
            text = std::to_string(missing) + texts::FilesFailed;
        }
        if (outcome.failedEntries > 0) {
            text += texts::FirstFailedFile + outcome.firstFailedPath + " (" +
                    FaultText(outcome.firstFault, outcome.firstErrorCode) + ").";
        }
        if (outcome.UnlistedEntries() > 0) {
            text += std::string(text.empty() ? "" : "\n") + texts::DirectoryCut;
        }
    }
    // Text is still empty here when only a link or the registration failed, so the line break is
    // added only between parts.
    if (outcome.startMenuLinkFailed) text += std::string(text.empty() ? "" : "\n") + texts::StartMenuLinkFailed;
    if (outcome.desktopLinkFailed) text += std::string(text.empty() ? "" : "\n") + texts::DesktopLinkFailed;
    if (outcome.registrationFailed) text += std::string(text.empty() ? "" : "\n") + texts::RegistrationFailed;
    // Complete runs have already returned, so this covers NotInstalled and Cancelled.
    if (outcome.Code() != ExitCode::Incomplete)
        text += std::string(text.empty() ? "" : "\n") + (outcome.upgrade ? texts::NothingChanged : texts::NothingInstalled);
    return text;
}

std::string EntryFailureReason(zip::EntryOutcome outcome, zip::ExtractResult result, std::uint32_t writeError) {
    return FaultText(FaultOf(outcome, result, writeError), writeError);
}

std::string FileInUseText(const std::string& path) { return texts::FileInUseBefore + path + texts::FileInUseAfter; }

}  // namespace app
