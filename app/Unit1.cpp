#include "app/Unit1.h"

#include <windows.h>

#include "app/boxes.h"
#include "app/codage.h"
#include "app/install_sequence.h"
#include "app/texts.h"
#include "platform/win32/ui/application.h"
#include "platform/win32/ui/wide_text.h"
#include "shell/desktop_shell.h"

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

// The window as the install sequence's view: the bar, the status line and the buttons repaint at
// once, since the sequence holds the GUI thread; the boxes are the application's.
class FormView final : public InstallView {
public:
    explicit FormView(const ui::Form& form) : form_(form) {}

    void ShowProgress(int position) override {
        auto& progress = form_.Find<ui::ProgressBar>("Progress");
        progress.SetPosition(position);
        progress.Refresh();
    }
    void ShowStatus(const char* text) override {
        auto& status = form_.Find<ui::Label>("Lcours");
        status.SetCaption(text);
        status.Refresh();
    }
    void EnableButtons() override {
        for (const char* button : {"Lancer", "Site", "Quitter", "Mail"}) form_.Find<ui::SpeedButton>(button).SetEnabled(true);
    }
    bool AskRetry(const std::string& question) override {
        return ui::AskRetry(question, texts::RetryCaption, texts::CancelCaption);
    }
    void ShowFailure(const std::string& text) override { ui::ShowException(text); }
    bool AskDowngrade(const std::string& question) override { return AskYesNo(ui::FromTexts(question)); }

private:
    const ui::Form& form_;
};

// As the desktop's user, not with the installer's elevated token (shell/desktop_shell.h). Neither
// way's result is examined: whatever the shell answers, the installer ends.
void OpenWithShell(HWND owner, const std::string& file, const char* folder) {
    (void)shell::OpenAsDesktopUser(owner, texts::ShellVerb, file, folder);
}

}  // namespace

TForm1::TForm1(RunLog& log) : ui::Form(Form1, Form1Components, std::size(Form1Components)), log_(log) {}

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
    Find<ui::Timer>("Timer1").SetEnabled(false);
    FormView view(*this);
    RunInstall(view, exitCode_, log_);
    // Non to the question about a newer version: nothing was done, nothing is left to show.
    if (exitCode_ == ExitCode::NewerInstalled) ui::Application::Terminate();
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
