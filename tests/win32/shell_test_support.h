// Helpers of the Windows tests: a COM apartment, scratch registry keys with HKEY_CURRENT_USER
// mapped onto one of them, temporary folders and their removal, the process's %TEMP% pointed at
// one of them, and reading a link back through the shell.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "platform/win32/com_apartment.h"
#include "shell/registry_ini.h"

namespace shell_testing {

// The program's own COM owner (platform/win32/com_apartment.h).
using platform::win32::ComApartment;

// A volatile key of its own under the real HKEY_CURRENT_USER\Software, deleted at the end (and
// gone at log-off if the test never gets there). Paths below are relative to it.
class ScratchKey {
public:
    ScratchKey();
    ~ScratchKey();
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;

    bool ready() const { return key_ != nullptr; }
    HKEY handle() const { return key_.get(); }

    // Creates the sub-key Path (volatile, with its missing parents) and gives it full access.
    shell::OwnedRegistryKey Create(const std::string& Path) const;
    void SetValue(const std::string& Path, const std::string& Name, DWORD Type, const void* Data, DWORD Size) const;
    void SetString(const std::string& Path, const std::string& Name, const std::string& Text) const;
    void DeleteValue(const std::string& Path, const std::string& Name) const;
    void DeleteTree(const std::string& Path) const;
    bool Exists(const std::string& Path) const;

private:
    shell::OwnedRegistryKey software_;
    shell::OwnedRegistryKey key_;
    std::string name_;
};

// Maps HKEY_CURRENT_USER onto a scratch key for this process (RegOverridePredefKey), so that code
// reading the current user's settings reads the test's instead. active() is true only once a
// value written into the scratch key has been read back through HKEY_CURRENT_USER.
class CurrentUserRedirect {
public:
    explicit CurrentUserRedirect(const ScratchKey& Target);
    ~CurrentUserRedirect();
    CurrentUserRedirect(const CurrentUserRedirect&) = delete;
    CurrentUserRedirect& operator=(const CurrentUserRedirect&) = delete;
    bool active() const { return active_; }

private:
    bool overridden_ = false;
    bool active_ = false;
};

// A new empty folder under the temporary folder, removed with its contents at the end. Its path
// has no final backslash.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Points this process's temporary folder at a folder of the test's own: GetTempPath reads TMP,
// then TEMP, so both are set, and both are given back as they were at the end (unset if they
// were). active() is true only once GetTempPath names that folder.
class TempPathRedirect {
public:
    explicit TempPathRedirect(const std::string& OwnFolder);
    ~TempPathRedirect();
    TempPathRedirect(const TempPathRedirect&) = delete;
    TempPathRedirect& operator=(const TempPathRedirect&) = delete;
    bool active() const { return active_; }

private:
    std::optional<std::string> tmp_;
    std::optional<std::string> temp_;
    bool active_ = false;
};

// Removes a folder with everything in it, read-only files and folders included.
void RemoveTree(const std::string& folder);

bool FileExists(const std::string& Path);
bool FolderExists(const std::string& Path);
bool WriteFileBytes(const std::string& Path, const std::string& Bytes);
// The first 256 bytes of a file (the tests' files are shorter), or "<none>" when it cannot be opened.
std::string ReadSmallFile(const std::string& Path);

struct LinkContents {
    std::string Target;
    std::string WorkingFolder;
    std::string Arguments;
};

// Loads a link file through the shell link object; nothing when it does not load.
std::optional<LinkContents> LoadLink(const std::string& Path);

// Paths compare without regard to case on Windows.
bool SamePath(const std::string& A, const std::string& B);

}  // namespace shell_testing
