// The installer's one window, TForm1, with its install sequence and its four buttons.
#pragma once

#include <string>

#include "platform/win32/ui/form.h"

namespace app {

class TForm1 : public ui::Form {
public:
    TForm1();

    // The install sequence at once, without showing the window or any box: 0 when it ran to
    // its end and the install was registered, 1 otherwise.
    int InstallSilently();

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
    bool registered_ = false;
};

// The Windows temporary folder with its final backslash; empty when the system has none or
// when it does not fit the 1024-byte buffer.
std::string TempFolderPath();

}  // namespace app
