// The installer's one window, TForm1: its description, the timer that starts the install
// sequence (app/install_sequence.h) one second after the first paint, and its four buttons.
#pragma once

#include <string>

#include "app/install_outcome.h"
#include "app/run_log.h"
#include "platform/win32/ui/form.h"

namespace app {

class TForm1 : public ui::Form {
public:
    explicit TForm1(RunLog& log);
    // The process's exit code: what the install achieved (WindowClosed until it has run).
    ExitCode Outcome() const { return exitCode_; }

protected:
    void OnCreate() override { FormCreate(); }
    void OnPaint() override { FormPaint(); }
    void OnTimer(ui::Timer&) override { Timer1Timer(); }
    void OnCommand(int command) override;

private:
    void FormCreate();
    void FormPaint();
    void Timer1Timer();
    void LancerClick();
    void SiteClick();
    void MailClick();
    void QuitterClick();

    // Armed on the first paint only: a later paint (one dispatched while unpacking, or after
    // the error box closes) must not start the sequence again.
    bool timerArmed_ = false;
    RunLog& log_;
    ExitCode exitCode_ = ExitCode::WindowClosed;
};

}  // namespace app
