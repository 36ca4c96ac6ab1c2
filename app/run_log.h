// The log of one run, asked for by /LOG=<path> or /LOG alone (a new file named by
// DefaultLogName in %TEMP%). A plain record handed through the run to the places that say what
// happened: each Add is one line, "<local time with its UTC offset> <event>", written to the file
// at once (a run that is killed leaves every line it had added), in UTF-8 after a byte order mark.
//
// The program runs elevated, and the folders a log may be asked for in (%TEMP% above all) may be
// written by unelevated programs: the file is always made new (CREATE_NEW), so that nothing that
// stands at the name, a file, a hard link or a symbolic link, is ever written through or over;
// the name itself is opened as a reparse point, never followed. A log that cannot be made is
// made under the default name in %TEMP% instead, its first line saying why; the run goes on
// either way, and its end says so (app/main.cpp).
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/exit_codes.h"

namespace app {

class RunLog {
public:
    RunLog() = default;  // no log asked for: Add writes nothing
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;
    ~RunLog();

    // Makes the file at `path`, new, or with an empty `path` the default file in %TEMP%; when
    // that cannot be, the default file in its place. Called once, before any Add.
    void Open(const std::wstring& path);

    // One line: the time, then the event. Nothing when no log is open, or after a write failed.
    void Add(std::wstring_view event);
    // Where the log asked for was refused and why, when this file stands in for it.
    void AddRefusal();
    // The last line: the exit code and its meaning.
    void AddExit(Run run, ExitCode code);

    bool Asked() const { return asked_; }
    // Where the log is; empty when none could be made.
    const std::wstring& Path() const { return path_; }
    // The log asked for that could not be made (its path and the Windows error), or 0.
    const std::wstring& RefusedPath() const { return refusedPath_; }
    std::uint32_t RefusedError() const { return refusedError_; }
    // The first write that failed (a full disk), or 0: the lines after it are missing.
    std::uint32_t WriteError() const { return writeError_; }

private:
    std::uint32_t Create(const std::wstring& path);
    std::uint32_t CreateInTemp();

    HANDLE file_ = INVALID_HANDLE_VALUE;
    bool asked_ = false;
    std::wstring path_;
    std::wstring refusedPath_;
    std::uint32_t refusedError_ = 0;
    std::uint32_t writeError_ = 0;
};

// Text for the log's lines, each part from its own code page (platform/win32/ui/wide_text.h).
std::wstring LogText(std::string_view programText);    // the program's texts, code page 1252
std::wstring LogSystem(std::string_view systemText);  // paths from the ANSI calls
// A Windows error's French reason: "accès refusé", "un fichier ou un lien porte déjà ce nom"...
std::wstring LogReason(std::uint32_t code);
// A Windows error as the log gives it: "code 5 (accès refusé)".
std::wstring LogError(std::uint32_t code);

}  // namespace app
