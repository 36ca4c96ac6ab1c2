#include "app/install_sequence.h"

#include <windows.h>

#include <stdexcept>
#include <utility>

#include "app/current_folder.h"
#include "app/install_layout.h"
#include "app/install_transaction.h"
#include "app/journal_storage.h"
#include "app/link_audience.h"
#include "app/payload_directory.h"
#include "app/payload_resource.h"
#include "app/recovery_line.h"
#include "app/registration.h"
#include "app/restart_deletions.h"
#include "app/run_log.h"
#include "app/staged_files_ahead.h"
#include "app/texts.h"
#include "app/uninstall.h"
#include "app/uninstaller_file.h"
#include "app/version.h"
#include "app/version_policy.h"
#include "app/windows_reasons.h"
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

// The output names the engine will ask for, in its order: the directory's files, below the
// install folder as the transaction spells it.
std::vector<std::string> StagedOutputNames(const Transaction& transaction, const std::vector<PayloadEntry>& directory) {
    std::vector<std::string> names = InstalledFiles(directory);
    for (std::string& name : names) name = transaction.Layout().folder + "\\" + name;
    return names;
}

// The payload written below the install folder under temporary names (the engine's staged
// files, created ahead of it on threads of their own), each handed to the transaction, which
// numbers the run's temporary names.
void StagePayload(const std::string& archivePath, const std::vector<PayloadEntry>& directory,
                  Transaction& transaction, InstallOutcome& outcome, RunLog& log) {
    const std::string folder = texts::InstallFolder;
    const CurrentFolderKept currentFolder;  // the walk leaves it in the install tree
    std::vector<std::string> outputNames = StagedOutputNames(transaction, directory);
    const std::size_t threads = StagedFilesAhead::ThreadsFor(outputNames.size());
    const StagedFilesAhead ahead(transaction.EngineStaging(), std::move(outputNames), threads);
    const zip::ArchiveSeen seen = zip::UnpackArchiveReporting(
        archivePath, transaction.Layout().folder + "\\",
        [&outcome, &folder, &log](const std::string& name, zip::EntryOutcome entry, zip::ExtractResult result,
                                  std::uint32_t writeError) {
            outcome.Record(folder + name, entry, result, writeError);
            if (entry != zip::EntryOutcome::SkippedUnsafeName && result == zip::ExtractOk) return;
            log.Add(L"entry not installed: " + LogSystem(folder + name) + L": " +
                    LogText(EntryFailureReason(entry, result, writeError)) + L", Windows code " +
                    std::to_wstring(writeError));
        },
        0, 0, nullptr, &transaction.EngineStaging());
    outcome.archiveUnusable = !seen.Usable();
    outcome.archiveReadError = seen.ReadFailed() ? seen.readError : 0;
    outcome.declaredEntries = seen.declaredEntries;
    if (outcome.archiveUnusable) {
        log.Add(L"the payload is unusable" +
                (outcome.archiveReadError != 0 ? L": not read, " + LogError(outcome.archiveReadError) : std::wstring()));
    }
    if (outcome.UnlistedEntries() > 0)
        log.Add(L"the payload's directory is cut short: " + std::to_wstring(outcome.UnlistedEntries()) +
                L" entries it counts were never found");
}

// A file that could not take its place (or the journal, or the entry's uninstaller), in the
// outcome and in the log.
void RecordCommitFailure(InstallOutcome& outcome, RunLog& log, const std::string& path, std::uint32_t error) {
    outcome.RecordCommitFailure(path, error);
    log.Add(L"not put in place: " + LogSystem(path) + L": " + LogText(WriteFailureReason(error)) + L", Windows code " +
            std::to_wstring(error));
}

// The free room of the install folder's volume against what the run writes: the payload's files
// and the uninstaller, all beside the files they replace until the commit. False, with the figures
// in the outcome, when it is short.
bool EnoughRoom(const InstallLayout& layout, std::uint64_t needed, InstallOutcome& outcome, RunLog& log) {
    // The nearest folder of the path that stands: the free room is that of its volume.
    std::string folder = layout.folder;
    while (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES && folder.size() > 3) {
        const std::size_t separator = folder.find_last_of('\\');
        if (separator == std::string::npos || separator < 2) break;
        folder.resize(separator == 2 ? 3 : separator);  // "C:\\" keeps its separator
    }
    ULARGE_INTEGER available{};
    // A volume that does not say is not refused: the writes themselves will tell.
    if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) {
        log.Add(L"room: " + std::to_wstring(needed) + L" bytes needed; the volume of " + LogSystem(folder) +
                L" does not say its free room (" + LogError(GetLastError()) + L")");
        return true;
    }
    log.Add(L"room: " + std::to_wstring(needed) + L" bytes needed, " + std::to_wstring(available.QuadPart) +
            L" bytes free on the volume of " + LogSystem(folder));
    if (available.QuadPart >= needed) return true;
    outcome.neededBytes = needed;
    outcome.availableBytes = available.QuadPart;
    outcome.drive = layout.folder.substr(0, 2);
    return false;
}

// The links `from` names that `to` does not: after an upgrade whose links went elsewhere (an
// earlier install run by the desktop's own user, this one deployed as LocalSystem), the earlier
// install's, which nothing would remove any more; after an undone run, this run's own, where the
// install it leaves in place has none.
InstallRecord LinksNotIn(const InstallRecord& from, const InstallRecord& to) {
    const auto named = [&to](const std::string& link) {
        return lstrcmpiA(link.c_str(), to.startMenuLink.c_str()) == 0 || lstrcmpiA(link.c_str(), to.desktopLink.c_str()) == 0;
    };
    InstallRecord only;
    if (!named(from.startMenuLink)) only.startMenuLink = from.startMenuLink;
    if (!named(from.desktopLink)) only.desktopLink = from.desktopLink;
    return only;
}

// The links a record names, and the Start Menu folder that held the first once it is empty; what
// cannot be removed stays, as it would after a removal.
void RemoveLinksOf(const InstallRecord& record) {
    std::vector<NotRemoved> notRemoved;
    RemoveLinks(record, notRemoved);
}

// The link's path; empty for a link not made. A link that raises (COM, the registry) is a link
// not made, as one that could not be saved.
std::string MakeLink(const char* startMenuSubFolder, bool inStartMenu, bool onDesktop, RunLog& log) {
    const wchar_t* which = inStartMenu ? L"Start Menu link" : L"Desktop link";
    try {
        std::string link = shell::MakeShortcut(texts::ShortcutName, texts::ShortcutTarget, "",
                                               texts::ShortcutWorkingFolder, "", startMenuSubFolder, inStartMenu,
                                               onDesktop, LinkAudienceOfThisRun());
        log.Add(link.empty() ? std::wstring(which) + L" not made" : std::wstring(which) + L": " + LogSystem(link));
        return link;
    } catch (const std::exception& error) {
        log.Add(std::wstring(which) + L" not made: " + LogText(error.what()));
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
bool Staging(Transaction& transaction, const InstallLayout& layout, const std::vector<PayloadEntry>& directory,
             const std::vector<std::string>& folders, std::uint64_t payloadBytes,
             const platform::TemporaryArchiveWriter& archive, InstallOutcome& outcome, RunLog& log) {
    if (const std::uint32_t error =
            transaction.Begin(folders, version::ProductVersion, version::Publisher, payloadBytes);
        error != 0) {
        RecordCommitFailure(outcome, log, JournalPath(layout), error);
        return false;
    }
    StagePayload(archive.Path(), directory, transaction, outcome, log);
    // Another file under the archive's name was not read; the run is undone on the way out.
    if (archive.ReplacedUnderItsName()) throw std::runtime_error(texts::TempArchiveChanged);
    if (!outcome.EveryEntryStaged()) return false;
    // Started from the uninstaller's own path (an installer copied there by hand), the program
    // cannot put a file in the place of the running one: that name is left as it stands.
    if (RunningAsUninstaller(layout)) return true;
    if (const std::uint32_t error = transaction.StageUninstaller(); error != 0) {
        // The box says why (a full disk, say), and that the program could not be registered.
        RecordCommitFailure(outcome, log, layout.uninstaller, error);
        outcome.registrationFailed = true;
        return false;
    }
    return true;
}

// A removal's deletions left for the next restart would take this install's files with them:
// taken out before the commit. False, with the reason in the outcome, when they could not be.
bool KeptFromTheRestart(const InstallLayout& layout, CancelledDeletions& cancelled, InstallOutcome& outcome,
                        RunLog& log) {
    cancelled = CancelRestartDeletions(layout);
    if (cancelled.error == 0) return true;
    RecordCommitFailure(outcome, log, layout.uninstaller, cancelled.error);
    outcome.registrationFailed = true;
    return false;
}

// Committing: the staged files take their names; a file in use is asked about.
bool Committing(Transaction& transaction, const InstallLayout& layout, InstallView& view, InstallOutcome& outcome,
                RunLog& log) {
    std::string failedPath;
    bool asked = false;
    const std::uint32_t error = transaction.Commit(
        [&](const std::string& path) {
            asked = true;
            return view.AskRetry(FileInUseText(AsShown(layout, transaction.Layout(), path)));
        },
        failedPath);
    if (error == 0) {
        log.Add(L"commit: every file at its name in " + LogSystem(layout.folder));
        return true;
    }
    RecordCommitFailure(outcome, log, AsShown(layout, transaction.Layout(), failedPath), error);
    outcome.cancelledByUser = asked && !view.Silent();
    if (outcome.cancelledByUser) log.Add(L"the user answered Annuler about the file in use");
    return false;
}

// Committed: the links, then the entry, which ends the commit: one that cannot be written undoes
// the run, and the entry is put back as it was (none after a fresh install).
bool Committed(const Transaction& transaction, const InstallLayout& layout, std::uint64_t payloadBytes,
               const CancelledDeletions& cancelled, InstallView& view, InstallOutcome& outcome, RunLog& log) {
    // What the entry of an earlier install records.
    const InstallRecord earlier = ReadInstallRecord();
    InstallRecord record;
    // A parent whose deletion at the restart was taken back was made by an earlier install: this
    // one's removal takes it now.
    record.madeParentFolder =
        transaction.MadeParentFolder() || earlier.madeParentFolder || cancelled.parentFolder;
    record.startMenuLink = MakeLink(texts::StartMenuSubFolder, true, false, log);
    outcome.startMenuLinkFailed = record.startMenuLink.empty();
    view.ShowProgress(ProgressStartMenuLink);
    record.desktopLink = MakeLink("", false, true, log);
    outcome.desktopLinkFailed = record.desktopLink.empty();

    const auto savedEntry = SaveUninstallEntry();
    if (WriteUninstallEntry(layout, {version::ProductVersion, version::Publisher,
                                     InstalledBytes(layout, payloadBytes), record})) {
        log.Add(L"uninstall entry written: " + LogText(texts::UninstallKeyShown) + L", version " +
                LogText(version::ProductVersion));
        RemoveLinksOf(LinksNotIn(earlier, record));
        return true;
    }
    log.Add(L"the uninstall entry could not be written: " + LogText(texts::UninstallKeyShown));
    RestoreUninstallEntry(savedEntry);
    // A fresh install leaves no link; an upgrade leaves those the earlier install had.
    RemoveLinksOf(LinksNotIn(record, transaction.IsUpgrade() ? earlier : InstallRecord{}));
    outcome.registrationFailed = true;
    outcome.startMenuLinkFailed = outcome.desktopLinkFailed = false;
    return false;
}

}  // namespace

namespace {

void RunInstallSteps(InstallView& view, ExitCode& exitCode, RunLog& log) {
    exitCode = ExitCode::Failed;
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
    log.Add(RecoveryLine(recovery));
    if (recovery.error != 0) {
        log.Add(L"the interrupted run could not be finished: " + LogSystem(recovery.failedPath) + L", Windows code " +
                std::to_wstring(recovery.error) + L"; its journal is kept for the next run");
        InstallOutcome outcome;
        outcome.upgrade = GetFileAttributesA(layout.uninstaller.c_str()) != INVALID_FILE_ATTRIBUTES;
        outcome.RecordCommitFailure(recovery.failedPath, recovery.error);
        outcome.undone = true;
        ShowOutcome(view, outcome, exitCode);
        return;
    }
    if (!MayInstallOver(view, ReadInstalledVersion(), version::ProductVersion)) {
        log.Add(L"a newer version is installed (" + LogText(ReadInstalledVersion()) + L"): nothing changed");
        exitCode = ExitCode::NewerInstalled;
        return;
    }

    // The transaction's files spelt as the disk spells them; everything the run shows or records,
    // as the layout spells them. Undone on every way out of this function that leaves it open, an
    // exception's included.
    Transaction transaction(SpeltAsOnDisk(layout));
    InstallOutcome outcome;
    outcome.upgrade = transaction.IsUpgrade();
    log.Add((outcome.upgrade ? L"an upgrade of the install in " : L"a fresh install in ") + LogSystem(layout.folder));
    // Removed on every way out of this function, an exception's included.
    platform::TemporaryArchiveWriter archive;
    bool whole = EnoughRoom(layout, payloadBytes + UninstallerSize(), outcome, log);
    if (whole) {
        WriteTempArchive(archive, *payload);
        CancelledDeletions cancelled;
        whole = Staging(transaction, layout, directory, folders, payloadBytes, archive, outcome, log) &&
                KeptFromTheRestart(layout, cancelled, outcome, log) &&
                Committing(transaction, layout, view, outcome, log);
        if (whole) {
            view.ShowProgress(ProgressUnpacked);
            archive.Remove();
            whole = Committed(transaction, layout, payloadBytes, cancelled, view, outcome, log);
        }
        // Undone, and the temporary archive gone, before the box that waits for the user.
        if (whole) {
            transaction.End();
        } else {
            transaction.Undo();
            archive.Remove();
            outcome.undone = true;
            log.Add(outcome.upgrade ? L"undone: the version that was installed is kept as it was"
                                    : L"undone: nothing of the install is left");
        }
    } else {
        log.Add(L"not enough room: nothing written");
    }
    ShowOutcome(view, outcome, exitCode);
}

}  // namespace

void RunInstall(InstallView& view, ExitCode& exitCode, RunLog& log) {
    try {
        RunInstallSteps(view, exitCode, log);
    } catch (const std::exception& error) {
        // The text the error box shows (code page 1252), before the box waits for the user.
        log.Add(L"stopped: " + LogText(error.what()));
        throw;
    }
}

ExitCode InstallSilently(bool downgradeAllowed, RunLog& log) {
    const platform::win32::ComApartment com;
    SilentView view(downgradeAllowed);
    ExitCode exitCode = ExitCode::Failed;
    try {
        RunInstall(view, exitCode, log);
    } catch (...) {
        // The exit code says what the sequence reached: nothing installed when it stopped before
        // the payload was unpacked.
    }
    return exitCode;
}

}  // namespace app
