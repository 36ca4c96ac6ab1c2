// The install sequence, apart from its window: the payload to the temporary archive, the
// unpacking into the install folder, the two links, the registration. The window's timer runs it
// with the window as its view; /S runs it with a view that shows nothing.
#pragma once

#include <string>

#include "app/install_outcome.h"

namespace app {

class RunLog;  // app/run_log.h

// The progress bar's positions: the payload unpacked, the Start Menu link made, the end.
inline constexpr int ProgressUnpacked = 33;
inline constexpr int ProgressStartMenuLink = 66;
inline constexpr int ProgressDone = 100;

// What the sequence shows: the bar, the status line, the buttons, and the two boxes it may ask.
class InstallView {
public:
    virtual ~InstallView() = default;
    // Sets the bar and repaints it at once (the sequence holds the GUI thread).
    virtual void ShowProgress(int position) = 0;
    virtual void ShowStatus(const char* text) = 0;
    virtual void EnableButtons() = 0;
    // A file of the install folder held open by another program: true to try it again.
    virtual bool AskRetry(const std::string& question) = 0;
    // The error box of an install that is not complete.
    virtual void ShowFailure(const std::string& text) = 0;
    // A newer version is installed: true to install this one in its place (app/version_policy.h).
    virtual bool AskDowngrade(const std::string& question) = 0;
    // True for a view no one looks at: its answers are no one's choice.
    virtual bool Silent() const { return false; }
};

// Shows nothing and answers no one: a file in use is given up, as Annuler would, and a newer
// version is replaced only when the command line said so in advance (/DOWNGRADE).
class SilentView final : public InstallView {
public:
    explicit SilentView(bool downgradeAllowed) : downgradeAllowed_(downgradeAllowed) {}
    void ShowProgress(int) override {}
    void ShowStatus(const char*) override {}
    void EnableButtons() override {}
    bool AskRetry(const std::string&) override { return false; }
    void ShowFailure(const std::string&) override {}
    bool AskDowngrade(const std::string&) override { return downgradeAllowed_; }
    bool Silent() const override { return true; }

private:
    bool downgradeAllowed_;
};

// Runs the whole sequence. `exitCode` says what the install achieved: Failed from the start,
// the outcome's code once it is known (before the error box, which waits for the user). A failure
// that stops the sequence before the unpacking (no payload, the temporary archive not written or
// changed) leaves by an exception, with nothing installed. Over a newer version that the view does
// not allow to replace, it returns at once with NewerInstalled, having changed nothing.
// Each step it takes, and what it finds, goes to `log`.
void RunInstall(InstallView& view, ExitCode& exitCode, RunLog& log);

// The sequence without the window (/S): COM for the shell link object, a silent view; the exit
// code, as a run with the window would give it. `downgradeAllowed`: /DOWNGRADE.
ExitCode InstallSilently(bool downgradeAllowed, RunLog& log);

}  // namespace app
