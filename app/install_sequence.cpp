#include "app/install_sequence.h"

#include <windows.h>

#include <stdexcept>

#include "app/install_layout.h"
#include "app/install_transaction.h"
#include "app/payload_directory.h"
#include "app/payload_resource.h"
#include "app/registration.h"
#include "app/texts.h"
#include "app/uninstall.h"
#include "app/uninstaller_file.h"
#include "app/version.h"
#include "app/version_policy.h"
#include "platform/files.h"
#include "platform/io_error.h"
#include "platform/pending_io.h"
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
// files), each handed to the transaction, whose temporary numbers the staging goes on with.
void StagePayload(const std::string& archivePath, Transaction& transaction, InstallOutcome& outcome) {
    const std::string folder = texts::InstallFolder;
    zip::StagedFiles staged{
        .receive = [&transaction](const char* temporary, const char* final,
                                  platform::File output) { AddStagedFile(transaction, temporary, final, output); },
        .nextNumber = transaction.nextTemporaryNumber,
    };
    const zip::ArchiveSeen seen = zip::UnpackArchiveReporting(
        archivePath, transaction.layout.folder + "\\",
        [&outcome, &folder](const std::string& name, zip::EntryOutcome entry, zip::ExtractResult result,
                            std::uint32_t writeError) { outcome.Record(folder + name, entry, result, writeError); },
        0, 0, nullptr, &staged);
    transaction.nextTemporaryNumber = staged.nextNumber;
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
                                   startMenuSubFolder, inStartMenu, onDesktop);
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

}  // namespace

void RunInstall(InstallView& view, ExitCode& exitCode) {
    exitCode = ExitCode::Failed;
    const InstallLayout layout = TheInstallLayout();
    // The program always carries its payload; without one, nothing may be written.
    const std::optional<ResourceBytes> payload = FindPayload();
    if (!payload) throw std::runtime_error(texts::PayloadMissing);
    const std::vector<PayloadEntry> directory =
        ReadPayloadDirectory(payload->bytes, payload->size).value_or(std::vector<PayloadEntry>{});

    // What an earlier run left, before anything else.
    if (const Recovery recovery = RecoverInterruptedRun(layout, PayloadFolders(directory)); recovery.finished)
        WriteEntryOfFinishedRun(layout, *recovery.journal);
    if (!MayInstallOver(view, ReadInstalledVersion(), version::ProductVersion)) {
        exitCode = ExitCode::NewerInstalled;
        return;
    }

    InstallOutcome outcome;
    outcome.upgrade = GetFileAttributesA(layout.uninstaller.c_str()) != INVALID_FILE_ATTRIBUTES;
    const std::uint64_t payloadBytes = PayloadFilesSize(directory);
    if (!EnoughRoom(layout, payloadBytes + UninstallerSize(), outcome)) return ShowOutcome(view, outcome, exitCode);

    // Removed on every way out of this function, an exception's included.
    platform::TemporaryArchiveWriter archive;
    WriteTempArchive(archive, *payload);

    Transaction transaction;
    transaction.layout = SpeltAsOnDisk(layout);
    const UndoUnlessClosed undoOnTheWayOut(transaction);
    // Undone, and the temporary archive gone, before the box that waits for the user.
    const auto undo = [&](InstallOutcome& failed) {
        if (transaction.open) UndoTransaction(transaction);
        archive.Remove();
        failed.undone = true;
        ShowOutcome(view, failed, exitCode);
    };
    if (const std::uint32_t error =
            BeginTransaction(transaction, directory, version::ProductVersion, version::Publisher, payloadBytes);
        error != 0) {
        outcome.RecordCommitFailure(JournalPath(layout), error);
        return undo(outcome);
    }
    outcome.upgrade = transaction.upgrade;
    // An existing folder or a missing parent is not an error here: the driver creates the
    // folders it needs.
    platform::CreateDir(texts::InstallFolder);
    platform::TakeIoResult();

    StagePayload(archive.Path(), transaction, outcome);
    // Another file under the archive's name was not read; the run is undone on the way out.
    if (archive.ReplacedUnderItsName()) throw std::runtime_error(texts::TempArchiveChanged);
    if (!outcome.EveryEntryStaged()) return undo(outcome);
    // Started from the uninstaller's own path (an installer copied there by hand), the program
    // cannot put a file in the place of the running one: that name is left as it stands.
    if (!RunningAsUninstaller(layout)) {
        if (const std::uint32_t error = StageUninstaller(transaction); error != 0) {
            // The box says why (a full disk, say), and that the program could not be registered.
            outcome.RecordCommitFailure(layout.uninstaller, error);
            outcome.registrationFailed = true;
            return undo(outcome);
        }
    }
    std::string failedPath;
    bool asked = false;
    if (const std::uint32_t error = CommitFiles(
            transaction,
            [&](const std::string& path) {
                asked = true;
                return view.AskRetry(FileInUseText(AsShown(layout, transaction.layout, path)));
            },
            failedPath);
        error != 0) {
        outcome.RecordCommitFailure(AsShown(layout, transaction.layout, failedPath), error);
        outcome.cancelledByUser = asked && !view.Silent();
        return undo(outcome);
    }
    view.ShowProgress(ProgressUnpacked);
    archive.Remove();

    InstallRecord record;
    record.madeParentFolder = transaction.journal.madeParentFolder || ReadInstallRecord().madeParentFolder;
    record.startMenuLink = MakeLink(texts::StartMenuSubFolder, true, false);
    outcome.startMenuLinkFailed = record.startMenuLink.empty();
    view.ShowProgress(ProgressStartMenuLink);
    record.desktopLink = MakeLink("", false, true);
    outcome.desktopLinkFailed = record.desktopLink.empty();

    // The entry ends the commit: one that cannot be written undoes the run, and the entry is
    // put back as it was (none after a fresh install).
    const auto savedEntry = SaveUninstallEntry();
    if (!WriteUninstallEntry(layout, {version::ProductVersion, version::Publisher, InstalledBytes(layout, payloadBytes),
                                      record})) {
        RestoreUninstallEntry(savedEntry);
        if (!transaction.upgrade) RemoveLinksOfUndoneRun(record);
        outcome.registrationFailed = true;
        outcome.startMenuLinkFailed = outcome.desktopLinkFailed = false;
        return undo(outcome);
    }
    EndTransaction(transaction);
    ShowOutcome(view, outcome, exitCode);
}

ExitCode InstallSilently(bool downgradeAllowed) {
    const platform::win32::ComApartment com;
    SilentView view(downgradeAllowed);
    ExitCode exitCode = ExitCode::Failed;
    try {
        RunInstall(view, exitCode);
    } catch (...) {
        // The exit code says what the sequence reached: nothing installed when it stopped before
        // the payload was unpacked.
    }
    return exitCode;
}

}  // namespace app
