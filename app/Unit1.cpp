#include "app/Unit1.h"

#include <windows.h>
#include <shellapi.h>

#include <stdexcept>

#include "app/codage.h"
#include "app/payload_directory.h"
#include "app/registration.h"
#include "app/install_outcome.h"
#include "app/texts.h"
#include "platform/files.h"
#include "platform/io_error.h"
#include "platform/pending_io.h"
#include "platform/win32/private_folder.h"
#include "platform/win32/ui/application.h"
#include "shell/Raccourcis.h"
#include "zip/unpack.h"
#include "zip/unzip/extract.h"

namespace app {
namespace {

using ui::ComponentKind;

enum Command : int { CmdLancer = 1, CmdQuitter, CmdSite, CmdMail };

// The window description. Positions and sizes are pixels in the parent's client area, laid
// out at 96 pixels per inch; the components are created, and drawn inside the panel, in this
// order.
constexpr ui::FontSpec FormFont{"MS Sans Serif", -11, ui::clWindowText, false};
constexpr ui::FontSpec TitleFont{"Arial", -24, ui::clNavy, false};
constexpr ui::FontSpec StatusFont{"Arial", -16, ui::clRed, false};
constexpr ui::FontSpec ButtonFont{"MS Sans Serif", -13, ui::clNavy, true};
constexpr ui::FontSpec MailFont{"MS Sans Serif", -13, ui::clNavy, false};
constexpr ui::FontSpec NoFont{nullptr, 0, 0, false};

constexpr ui::FormSpec Form1{"Form1", 330, 251, ui::clBtnFace, FormFont, "Quitter"};

constexpr ui::ComponentSpec Form1Components[] = {
    // name, kind, parent, left, top, width, height, caption, font, command, resource
    {"Panel1", ComponentKind::Panel, "Form1", 0, 0, 329, 249, nullptr, NoFont, 0, nullptr},
    {"Ltitre", ComponentKind::Label, "Panel1", 8, 88, 313, 33, texts::DesignTitle, TitleFont, 0, nullptr},
    {"Lcours", ComponentKind::Label, "Panel1", 8, 120, 313, 17, texts::StatusInstalling, StatusFont, 0, nullptr},
    {"Lancer", ComponentKind::SpeedButton, "Panel1", 16, 184, 81, 25, texts::LancerCaption, ButtonFont, CmdLancer,
     nullptr},
    {"Quitter", ComponentKind::SpeedButton, "Panel1", 232, 184, 81, 25, texts::QuitterCaption, ButtonFont, CmdQuitter,
     nullptr},
    {"Site", ComponentKind::SpeedButton, "Panel1", 104, 184, 121, 25, texts::SiteCaption, ButtonFont, CmdSite, nullptr},
    {"Mail", ComponentKind::SpeedButton, "Panel1", 80, 216, 169, 17, texts::MailCaption, MailFont, CmdMail, nullptr},
    {"Image1", ComponentKind::Image, "Panel1", 108, 16, 102, 59, nullptr, NoFont, 0, "LOGO"},
    {"Progress", ComponentKind::ProgressBar, "Panel1", 16, 152, 297, 17, nullptr, NoFont, 0, nullptr},
    {"Timer1", ComponentKind::Timer, "Form1", 0, 0, 0, 0, nullptr, NoFont, 0, nullptr},
};

constexpr DWORD ModulePathBufferSize = 261;

// The payload: resource type "ZIP", integer id 1, in the running executable.
struct Payload {
    const void* bytes;
    DWORD size;
};

// The running executable, looked up by its own file name: the part of its full path after the
// last '\' or ':'.
HMODULE OwnModule() {
    char path[ModulePathBufferSize] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, ModulePathBufferSize - 1);
    std::string name(path, length);
    const auto separator = name.find_last_of("\\:");
    if (separator != std::string::npos) name.erase(0, separator + 1);
    return GetModuleHandleA(name.c_str());
}

Payload FindPayload(HMODULE module) {
    const HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), "ZIP");
    const HGLOBAL loaded = resource != nullptr ? LoadResource(module, resource) : nullptr;
    const DWORD size = resource != nullptr ? SizeofResource(module, resource) : 0;
    // The program always carries its payload; without one, nothing may be written.
    if (loaded == nullptr || size == 0) throw std::runtime_error(texts::PayloadMissing);
    return {LockResource(loaded), size};
}

// The payload to Zip.dat in a private folder, held until it is removed (platform/win32/private_folder.h).
void WriteTempArchive(platform::HeldTemporaryFile& archive, const Payload& payload) {
    const std::uint32_t error = archive.Write(texts::TempArchiveName, payload.bytes, payload.size);
    if (error == platform::HeldTemporaryFile::ChangedByAnotherProgram)
        throw std::runtime_error(texts::TempArchiveChanged);
    if (error != 0) throw platform::IoError(error);
}

// While the install folder is unpacked, a file that another program holds open is asked about
// before it is given up.
class AskWhenFileInUse {
public:
    AskWhenFileInUse() {
        zip::MoveBlockedByOtherProgram = [](const char* path) {
            return ui::AskRetry(FileInUseText(path), texts::RetryCaption, texts::CancelCaption);
        };
    }
    AskWhenFileInUse(const AskWhenFileInUse&) = delete;
    AskWhenFileInUse& operator=(const AskWhenFileInUse&) = delete;
    ~AskWhenFileInUse() { zip::MoveBlockedByOtherProgram = nullptr; }
};

InstallOutcome UnpackPayload(const std::string& archivePath) {
    InstallOutcome outcome;
    const std::string folder = texts::InstallFolder;
    const AskWhenFileInUse asking;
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
std::uint64_t PayloadFilesSize(const Payload& payload) {
    std::uint64_t total = 0;
    for (const PayloadEntry& entry :
         ReadPayloadDirectory(payload.bytes, payload.size).value_or(std::vector<PayloadEntry>{}))
        total += entry.folder ? 0 : entry.size;
    return total;
}

void OpenWithShell(HWND owner, const std::string& file, const char* folder) {
    // The result is not examined: whatever the shell answers, the installer ends.
    ShellExecuteA(owner, texts::ShellVerb, file.c_str(), "", folder, SW_SHOWNORMAL);
}

}  // namespace

TForm1::TForm1() : ui::Form(Form1, Form1Components, std::size(Form1Components)) {}

void TForm1::FormCreate() {
    SetBrushClear();
    Find<ui::Label>("Ltitre").SetCaption(texts::ProductTitle);
}

void TForm1::FormPaint() {
    if (timerArmed_) return;
    timerArmed_ = true;
    Find<ui::Timer>("Timer1").SetEnabled(true);
}

void TForm1::Timer1Timer() {
    auto& progress = Find<ui::ProgressBar>("Progress");
    auto& status = Find<ui::Label>("Lcours");

    Find<ui::Timer>("Timer1").SetEnabled(false);
    InstallRecord record;
    record.madeParentFolder = !InstallParentExists();
    exitCode_ = ExitCode::NotInstalled;  // until the payload has been read
    // An existing folder or a missing parent is not an error here: the driver creates the
    // folders it needs.
    platform::CreateDir(texts::InstallFolder);
    platform::TakeIoResult();

    const HMODULE module = OwnModule();
    const Payload payload = FindPayload(module);
    // Removed on every way out of this function, an exception's included.
    platform::HeldTemporaryFile archive;
    WriteTempArchive(archive, payload);

    InstallOutcome outcome = UnpackPayload(archive.Path());
    progress.SetPosition(33);
    progress.Refresh();
    archive.Remove();

    record.startMenuLink = MakeLink(texts::StartMenuSubFolder, true, false);
    outcome.startMenuLinkFailed = record.startMenuLink.empty();
    progress.SetPosition(66);
    progress.Refresh();
    record.desktopLink = MakeLink("", false, true);
    outcome.desktopLinkFailed = record.desktopLink.empty();
    // Also after an incomplete install, so that what is there can be removed.
    outcome.registrationFailed = RegisterInstall(record, PayloadFilesSize(payload)) != RegistrationResult::Registered;

    // The bar fills whatever the outcome: it shows how far the sequence went, and it went to its
    // end; the status line and the box say what is missing.
    status.SetCaption(FinalStatus(outcome));
    status.Refresh();
    for (const char* button : {"Lancer", "Site", "Quitter", "Mail"}) Find<ui::SpeedButton>(button).SetEnabled(true);
    progress.SetPosition(100);
    progress.Refresh();
    exitCode_ = outcome.Code();
    if (!outcome.Complete()) ui::ShowException(FailureText(outcome));
}

int TForm1::InstallSilently() {
    ui::SetSilent(true);
    try {
        Timer1Timer();
    } catch (...) {
        // The exit code says what the sequence reached: nothing installed when it stopped
        // before the payload was unpacked.
    }
    return ExitCodeValue();
}

void TForm1::OnCommand(int command) {
    switch (command) {
    case CmdLancer: LancerClick(); break;
    case CmdQuitter: QuitterClick(); break;
    case CmdSite: SiteClick(); break;
    case CmdMail: MailClick(); break;
    default: break;
    }
}

void TForm1::LancerClick() {
    OpenWithShell(Handle(), texts::HostProgramFile, texts::HostProgramFolder);
    ui::Application::Terminate();
}

void TForm1::SiteClick() {
    OpenWithShell(Handle(), DecodeLinkText(texts::LinkKey, texts::StoredSiteText), "");
    ui::Application::Terminate();
}

void TForm1::MailClick() {
    OpenWithShell(Handle(), DecodeLinkText(texts::LinkKey, texts::StoredMailText), "");
    ui::Application::Terminate();
}

void TForm1::QuitterClick() { ui::Application::Terminate(); }

}  // namespace app
