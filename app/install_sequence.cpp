#include "app/install_sequence.h"

#include <windows.h>
#include <objbase.h>

#include <stdexcept>

#include "app/install_layout.h"
#include "app/payload_directory.h"
#include "app/payload_resource.h"
#include "app/registration.h"
#include "app/texts.h"
#include "platform/files.h"
#include "platform/io_error.h"
#include "platform/pending_io.h"
#include "platform/win32/private_folder.h"
#include "shell/Raccourcis.h"
#include "zip/unpack.h"
#include "zip/unzip/extract.h"

namespace app {
namespace {

// The payload to Zip.dat in a private folder, held until it is removed (platform/win32/private_folder.h).
void WriteTempArchive(platform::HeldTemporaryFile& archive, const PayloadBytes& payload) {
    const std::uint32_t error = archive.Write(texts::TempArchiveName, payload.bytes, payload.size);
    if (error == platform::HeldTemporaryFile::ChangedByAnotherProgram)
        throw std::runtime_error(texts::TempArchiveChanged);
    if (error != 0) throw platform::IoError(error);
}

// While the install folder is unpacked, a file that another program holds open is asked about
// before it is given up.
class AskWhenFileInUse {
public:
    explicit AskWhenFileInUse(InstallView& view) {
        zip::MoveBlockedByOtherProgram = [&view](const char* path) { return view.AskRetry(FileInUseText(path)); };
    }
    AskWhenFileInUse(const AskWhenFileInUse&) = delete;
    AskWhenFileInUse& operator=(const AskWhenFileInUse&) = delete;
    ~AskWhenFileInUse() { zip::MoveBlockedByOtherProgram = nullptr; }
};

InstallOutcome UnpackPayload(const std::string& archivePath, InstallView& view) {
    InstallOutcome outcome;
    const std::string folder = texts::InstallFolder;
    const AskWhenFileInUse asking(view);
    const zip::ArchiveSeen seen = zip::UnpackArchiveReporting(
        archivePath, folder,
        [&outcome, &folder](const std::string& name, zip::EntryOutcome entry, zip::ExtractResult result) {
            const bool extracted = entry == zip::EntryOutcome::Extracted;
            outcome.Record(folder + name, entry, result, extracted ? zip::LastWriteError : 0);
        });
    outcome.archiveUnusable = !seen.Usable();
    outcome.archiveReadError = seen.ReadFailed() ? seen.readError : 0;
    outcome.declaredEntries = seen.declaredEntries;
    return outcome;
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
std::uint64_t PayloadFilesSize(const PayloadBytes& payload) {
    std::uint64_t total = 0;
    for (const PayloadEntry& entry :
         ReadPayloadDirectory(payload.bytes, payload.size).value_or(std::vector<PayloadEntry>{}))
        total += entry.folder ? 0 : entry.size;
    return total;
}

// COM for the thread, apartment-threaded as the shell link object needs; S_FALSE (already
// initialised) also has to be balanced by CoUninitialize.
class ComSession {
public:
    ComSession() : initialised_(SUCCEEDED(CoInitialize(nullptr))) {}
    ComSession(const ComSession&) = delete;
    ComSession& operator=(const ComSession&) = delete;
    ~ComSession() {
        if (initialised_) CoUninitialize();
    }

private:
    bool initialised_;
};

}  // namespace

void RunInstall(InstallView& view, ExitCode& exitCode) {
    exitCode = ExitCode::NotInstalled;
    const InstallLayout layout = TheInstallLayout();
    InstallRecord record;
    record.madeParentFolder = !ParentExists(layout);
    // An existing folder or a missing parent is not an error here: the driver creates the
    // folders it needs.
    platform::CreateDir(texts::InstallFolder);
    platform::TakeIoResult();

    // The program always carries its payload; without one, nothing may be written.
    const std::optional<PayloadBytes> payload = FindPayload();
    if (!payload) throw std::runtime_error(texts::PayloadMissing);
    // Removed on every way out of this function, an exception's included.
    platform::HeldTemporaryFile archive;
    WriteTempArchive(archive, *payload);

    InstallOutcome outcome = UnpackPayload(archive.Path(), view);
    view.ShowProgress(ProgressUnpacked);
    archive.Remove();

    record.startMenuLink = MakeLink(texts::StartMenuSubFolder, true, false);
    outcome.startMenuLinkFailed = record.startMenuLink.empty();
    view.ShowProgress(ProgressStartMenuLink);
    record.desktopLink = MakeLink("", false, true);
    outcome.desktopLinkFailed = record.desktopLink.empty();
    // Also after an incomplete install, so that what is there can be removed.
    outcome.registrationFailed =
        RegisterInstall(layout, record, PayloadFilesSize(*payload)) != RegistrationResult::Registered;

    // The bar fills whatever the outcome: it shows how far the sequence went, and it went to its
    // end; the status line and the box say what is missing.
    view.ShowStatus(FinalStatus(outcome));
    view.EnableButtons();
    view.ShowProgress(ProgressDone);
    exitCode = outcome.Code();
    if (!outcome.Complete()) view.ShowFailure(FailureText(outcome));
}

ExitCode InstallSilently() {
    const ComSession com;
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
