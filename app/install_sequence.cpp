#include "app/install_sequence.h"

#include <windows.h>

#include <stdexcept>

#include "app/current_folder.h"
#include "app/install_layout.h"
#include "app/install_transaction.h"
#include "app/journal_storage.h"
#include "app/link_audience.h"
#include "app/payload_directory.h"
#include "app/payload_resource.h"
#include "app/registration.h"
#include "app/restart_deletions.h"
#include "app/texts.h"
#include "app/uninstall.h"
#include "app/uninstaller_file.h"
#include "app/version.h"
#include "platform/files.h"
#include "platform/io_error.h"
#include "platform/win32/com_apartment.h"
#include "platform/win32/private_folder.h"
#include "shell/Raccourcis.h"
#include "zip/unpack.h"
#include "zip/unzip/extract.h"

namespace app {
namespace {

// The payload to Zip.dat in a private folder, held until it is removed (platform/win32/private_folder.h).
void WriteTempArchive(platform::TemporaryArchiveWriter& archive, const ResourceBytes& payload) {
    if (const std::uint32_t error = archive.Write(texts::TempArchiveName, payload.bytes, payload.size); error != 0)
        throw platform::IoError(error);
}

// The payload written below the install folder under temporary names (the engine's staged
// files), each handed to the transaction, which numbers the run's temporary names.
void StagePayload(const std::string& archivePath, Transaction& transaction, InstallOutcome& outcome) {
    const std::string folder = texts::InstallFolder;
    const CurrentFolderKept currentFolder;  // the walk leaves it in the install tree
    const zip::ArchiveSeen seen = zip::UnpackArchiveReporting(
        archivePath, transaction.Layout().folder + "\\",
        [&outcome, &folder](const std::string& name, zip::EntryOutcome entry, zip::ExtractResult result,
                            std::uint32_t writeError) { outcome.Record(folder + name, entry, result, writeError); },
        0, 0, nullptr, &transaction.EngineStaging());
    outcome.archiveUnusable = !seen.Usable();
    outcome.archiveReadError = seen.ReadFailed() ? seen.readError : 0;
    outcome.declaredEntries = seen.declaredEntries;
}

// The free room of the install folder's volume against what the run writes: the payload's files
// and the uninstaller, all beside the files they replace until the commit. False, with the figures
// in the outcome, when it is short.
bool EnoughRoom(const InstallLayout& layout, std::uint64_t needed, InstallOutcome& outcome) {
    // The nearest folder of the path that stands: the free room is that of its volume.
    std::string folder = layout.folder;
    while (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES && folder.size() > 3) {
        const std::size_t separator = folder.find_last_of('\\');
        if (separator == std::string::npos || separator < 2) break;
        folder.resize(separator == 2 ? 3 : separator);  // "C:\\" keeps its separator
    }
    ULARGE_INTEGER available{};
    // A volume that does not say is not refused: the writes themselves will tell.
    if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr) || available.QuadPart >= needed) return true;
    outcome.neededBytes = needed;
    outcome.availableBytes = available.QuadPart;
    outcome.drive = layout.folder.substr(0, 2);
    return false;
}

// The run's links, for a fresh install that is undone after they were made. An upgrade's links
// stood before the run, the same: they stay.
void RemoveLinksOfUndoneRun(const InstallRecord& record) {
    std::vector<NotRemoved> notRemoved;
    RemoveLinks(record, notRemoved);
}

// The link's path; empty for a link not made. A link that raises (COM, the registry) is a link
// not made, as one that could not be saved.
std::string MakeLink(const char* startMenuSubFolder, bool inStartMenu, bool onDesktop) {
    try {
        return shell::MakeShortcut(texts::ShortcutName, texts::ShortcutTarget, "", texts::ShortcutWorkingFolder, "",
                                   startMenuSubFolder, inStartMenu, onDesktop, LinkAudienceOfThisRun());
    } catch (const std::exception&) {
        return {};
    }
}

// The size of the payload's files, as its directory lists them.
std::uint64_t PayloadFilesSize(const std::vector<PayloadEntry>& directory) {
    std::uint64_t total = 0;
    for (const PayloadEntry& entry : directory) total += entry.folder ? 0 : entry.size;
    return total;
}

// The end of every run that got as far as the payload: the status line, the buttons, the bar
// (it shows how far the sequence went, and it went to its end), the exit code, and the box that
// says what failed or is missing.
void ShowOutcome(InstallView& view, const InstallOutcome& outcome, ExitCode& exitCode) {
    view.ShowStatus(FinalStatus(outcome));
    view.EnableButtons();
    view.ShowProgress(ProgressDone);
    exitCode = outcome.Code();
    if (!outcome.Complete()) view.ShowFailure(FailureText(outcome));
}

// Staging: the journal begun, then the payload and the uninstaller under temporary names. False,
// with the reason in the outcome, when a file could not be staged.
bool Staging(Transaction& transaction, const InstallLayout& layout, const std::vector<std::string>& folders,
             std::uint64_t payloadBytes, const platform::TemporaryArchiveWriter& archive, InstallOutcome& outcome) {
    if (const std::uint32_t error =
            transaction.Begin(folders, version::ProductVersion, version::Publisher, payloadBytes);
        error != 0) {
        outcome.RecordCommitFailure(JournalPath(layout), error);
        return false;
    }
    StagePayload(archive.Path(), transaction, outcome);
    // Another file under the archive's name was not read; the run is undone on the way out.
    if (archive.ReplacedUnderItsName()) throw std::runtime_error(texts::TempArchiveChanged);
    if (!outcome.EveryEntryStaged()) return false;
    // Started from the uninstaller's own path (an installer copied there by hand), the program
    // cannot put a file in the place of the running one: that name is left as it stands.
    if (RunningAsUninstaller(layout)) return true;
    if (const std::uint32_t error = transaction.StageUninstaller(); error != 0) {
        // The box says why (a full disk, say), and that the program could not be registered.
        outcome.RecordCommitFailure(layout.uninstaller, error);
        outcome.registrationFailed = true;
        return false;
    }
    return true;
}

// A removal's deletions left for the next restart would take this install's files with them:
// taken out before the commit. False, with the reason in the outcome, when they could not be.
bool KeptFromTheRestart(const InstallLayout& layout, CancelledDeletions& cancelled, InstallOutcome& outcome) {
    cancelled = CancelRestartDeletions(layout);
    if (cancelled.error == 0) return true;
    outcome.RecordCommitFailure(layout.uninstaller, cancelled.error);
    outcome.registrationFailed = true;
    return false;
}

// Committing: the staged files take their names; a file in use is asked about.
bool Committing(Transaction& transaction, const InstallLayout& layout, InstallView& view, InstallOutcome& outcome) {
    std::string failedPath;
    bool asked = false;
    const std::uint32_t error = transaction.Commit(
        [&](const std::string& path) {
            asked = true;
            return view.AskRetry(FileInUseText(AsShown(layout, transaction.Layout(), path)));
        },
        failedPath);
    if (error == 0) return true;
    outcome.RecordCommitFailure(AsShown(layout, transaction.Layout(), failedPath), error);
    outcome.cancelledByUser = asked && !view.Silent();
    return false;
}

// Committed: the links, then the entry, which ends the commit: one that cannot be written undoes
// the run, and the entry is put back as it was (none after a fresh install).
bool Committed(const Transaction& transaction, const InstallLayout& layout, std::uint64_t payloadBytes,
               const CancelledDeletions& cancelled, InstallView& view, InstallOutcome& outcome) {
    InstallRecord record;
    // A parent whose deletion at the restart was taken back was made by an earlier install: this
    // one's removal takes it now.
    record.madeParentFolder =
        transaction.MadeParentFolder() || ReadInstallRecord().madeParentFolder || cancelled.parentFolder;
    record.startMenuLink = MakeLink(texts::StartMenuSubFolder, true, false);
    outcome.startMenuLinkFailed = record.startMenuLink.empty();
    view.ShowProgress(ProgressStartMenuLink);
    record.desktopLink = MakeLink("", false, true);
    outcome.desktopLinkFailed = record.desktopLink.empty();

    const auto savedEntry = SaveUninstallEntry();
    if (WriteUninstallEntry(layout, {version::ProductVersion, version::Publisher,
                                     InstalledBytes(layout, payloadBytes), record}))
        return true;
    RestoreUninstallEntry(savedEntry);
    if (!transaction.IsUpgrade()) RemoveLinksOfUndoneRun(record);
    outcome.registrationFailed = true;
    outcome.startMenuLinkFailed = outcome.desktopLinkFailed = false;
    return false;
}

}  // namespace

void RunInstall(InstallView& view, ExitCode& exitCode) {
    exitCode = ExitCode::NotInstalled;
    const InstallLayout layout = TheInstallLayout();
    // The program always carries its payload; without one, nothing may be written.
    const std::optional<ResourceBytes> payload = FindPayload();
    if (!payload) throw std::runtime_error(texts::PayloadMissing);
    const std::vector<PayloadEntry> directory =
        ReadPayloadDirectory(payload->bytes, payload->size).value_or(std::vector<PayloadEntry>{});
    const std::vector<std::string> folders = PayloadFolders(directory);
    const std::uint64_t payloadBytes = PayloadFilesSize(directory);

    // What an earlier run left, before anything else. A commit it could not finish stays as the
    // journal has it, for the next run: this one writes nothing over it.
    const Recovery recovery = RecoverInterruptedRun(layout, folders);
    if (recovery.finished) WriteEntryOfFinishedRun(layout, *recovery.journal);
    if (recovery.error != 0) {
        InstallOutcome outcome;
        outcome.upgrade = GetFileAttributesA(layout.uninstaller.c_str()) != INVALID_FILE_ATTRIBUTES;
        outcome.RecordCommitFailure(recovery.failedPath, recovery.error);
        outcome.undone = true;
        ShowOutcome(view, outcome, exitCode);
        return;
    }

    // The transaction's files spelt as the disk spells them; everything the run shows or records,
    // as the layout spells them. Undone on every way out of this function that leaves it open, an
    // exception's included.
    Transaction transaction(SpeltAsOnDisk(layout));
    InstallOutcome outcome;
    outcome.upgrade = transaction.IsUpgrade();
    // Removed on every way out of this function, an exception's included.
    platform::TemporaryArchiveWriter archive;
    bool whole = EnoughRoom(layout, payloadBytes + UninstallerSize(), outcome);
    if (whole) {
        WriteTempArchive(archive, *payload);
        CancelledDeletions cancelled;
        whole = Staging(transaction, layout, folders, payloadBytes, archive, outcome) &&
                KeptFromTheRestart(layout, cancelled, outcome) && Committing(transaction, layout, view, outcome);
        if (whole) {
            view.ShowProgress(ProgressUnpacked);
            archive.Remove();
            whole = Committed(transaction, layout, payloadBytes, cancelled, view, outcome);
        }
        // Undone, and the temporary archive gone, before the box that waits for the user.
        if (whole) {
            transaction.End();
        } else {
            transaction.Undo();
            archive.Remove();
            outcome.undone = true;
        }
    }
    ShowOutcome(view, outcome, exitCode);
}

ExitCode InstallSilently() {
    const platform::win32::ComApartment com;
    SilentView view;
    ExitCode exitCode = ExitCode::NotInstalled;
    try {
        RunInstall(view, exitCode);
    } catch (...) {
        // The exit code says what the sequence reached: nothing installed when it stopped before
        // the payload was unpacked.
    }
    return exitCode;
}

}  // namespace app
