#include "app/install_outcome.h"

#include "app/texts.h"
#include "app/windows_reasons.h"
#include "platform/io_error.h"

namespace app {
namespace {

EntryFault FaultOf(zip::EntryOutcome outcome, zip::ExtractResult result, std::uint32_t writeError) {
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
    ++listedEntries;
    if (outcome != zip::EntryOutcome::SkippedUnsafeName && result == zip::ExtractOk) return;
    if (failedEntries++ > 0) return;
    firstFailedPath = fullPath;
    firstFault = FaultOf(outcome, result, writeError);
    firstErrorCode = writeError;
}

bool InstallOutcome::Complete() const {
    return !archiveUnusable && failedEntries == 0 && UnlistedEntries() == 0 && !startMenuLinkFailed &&
           !desktopLinkFailed && !registrationFailed;
}

ExitCode InstallOutcome::Code() const {
    if (Complete()) return ExitCode::Installed;
    return archiveUnusable ? ExitCode::NotInstalled : ExitCode::Incomplete;
}

const char* FinalStatus(const InstallOutcome& outcome) {
    return outcome.Complete() ? texts::StatusDone : texts::StatusIncomplete;
}

std::string FailureText(const InstallOutcome& outcome) {
    if (outcome.Complete()) return {};
    std::string text;
    if (outcome.archiveUnusable && outcome.archiveReadError != 0) {
        text = texts::ArchiveUnreadableBefore + platform::IoErrorText(outcome.archiveReadError) +
               texts::ArchiveUnreadableAfter;
    } else if (outcome.archiveUnusable) {
        text = texts::ArchiveUnusable;
    } else {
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
    if (outcome.startMenuLinkFailed) text += std::string(text.empty() ? "" : "\n") + texts::StartMenuLinkFailed;
    if (outcome.desktopLinkFailed) text += std::string(text.empty() ? "" : "\n") + texts::DesktopLinkFailed;
    if (outcome.registrationFailed) text += std::string(text.empty() ? "" : "\n") + texts::RegistrationFailed;
    return text;
}

std::string FileInUseText(const std::string& path) { return texts::FileInUseBefore + path + texts::FileInUseAfter; }

}  // namespace app
