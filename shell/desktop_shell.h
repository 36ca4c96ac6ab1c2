// Starting what the finished window's buttons start (the host program, the web site, the mail
// link) as the desktop's user. The installer runs elevated, and under over-the-shoulder elevation
// as another account: what it starts itself inherits that token. The desktop's shell (Explorer,
// running as the desktop's user, not elevated) starts it instead, through its dispatch object
// (Windows only).
#pragma once

#include <windows.h>

#include <string>

namespace shell {

enum class StartedBy {
    DesktopShell,  // handed to the desktop's shell
    ThisProcess,   // no desktop shell answered: ShellExecute in this process
};

// Hands `file` to the desktop's shell: the shell window's view (IShellWindows::FindWindowSW with
// SWC_DESKTOP, its top-level browser, the active view's background object) gives the shell's
// IShellDispatch2, whose ShellExecute runs in the shell's own process. False when any step finds
// nothing: no shell window answers (no shell running, or a shell that offers no such objects).
// Wine 8's desktop process offers them too, so under Wine the buttons take this way. What the
// shell then does is not reported back.
// COM must be initialised on the calling thread.
bool StartThroughDesktopShell(const std::string& verb, const std::string& file, const std::string& folder);

// The way to the desktop's shell, a parameter so that tests can take either branch.
using DesktopShellStart = bool (*)(const std::string& verb, const std::string& file, const std::string& folder);

// Starts `file` (with no parameters, in `folder`, shown normally) through the desktop's shell, or,
// when none answers, through ShellExecute in this process with `owner` as the owner window. The
// texts are in the system ANSI code page. Neither way's result is examined: the caller ends
// whatever the shell answers.
StartedBy OpenAsDesktopUser(HWND owner, const std::string& verb, const std::string& file, const std::string& folder,
                            DesktopShellStart start = StartThroughDesktopShell);

}  // namespace shell
