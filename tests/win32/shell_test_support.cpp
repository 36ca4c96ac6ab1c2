/*
 * Sets up throwaway registry keys, folders and environment settings for tests that run against the
 * real Windows calls, and takes them down again in destructors. The constructors report no error:
 * a failed step leaves a null key, an empty path or a false flag, so a test must check ready(),
 * active() or path() before relying on the object. A CurrentUserRedirect needs a ready ScratchKey,
 * and MakeShortcutTest declares it after its key so that the mapping is undone before the key is
 * deleted. Names carry the process id, which keeps test processes running side by side apart.
 */
#include "tests/win32/shell_test_support.h"

#include <objbase.h>
#include <shlobj.h>

#include <cstring>

#include "shell/com_object.h"

namespace shell_testing {

namespace {

std::string ProcessTag() { return std::to_string(GetCurrentProcessId()); }

std::wstring Wide(const std::string& Text) {
    // A source length of -1 makes the count include the final NUL: plain "abc" gives 4, and the
    // result is cut back to 3.
    const int length = MultiByteToWideChar(CP_ACP, 0, Text.c_str(), -1, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, Text.c_str(), -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

// An environment variable of this process; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const char* Name) {
    // Without a buffer the call returns the size with the NUL; the second call returns the length
    // without it. For "abc" that is 4, then 3, so a length of 4 or more means the value grew in
    // between.
    const DWORD needed = GetEnvironmentVariableA(Name, nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::string value(needed, '\0');
    const DWORD length = GetEnvironmentVariableA(Name, value.data(), needed);
    if (length >= needed) return std::nullopt;
    value.resize(length);
    return value;
}

// A null value deletes the variable, so one that was not set before does not come back as an empty
// one.
void RestoreEnvironmentVariable(const char* Name, const std::optional<std::string>& Value) {
    SetEnvironmentVariableA(Name, Value ? Value->c_str() : nullptr);
}

}  // namespace

// Works depth first, because RemoveDirectoryA only removes an empty folder. Attributes are reset
// before each entry goes, since a read-only one would refuse deletion.
void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            const std::string path = folder + "\\" + name;
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(search, &found));
        // The search handle has to be closed first: while open it keeps the folder in use and
        // RemoveDirectoryA would fail.
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

ScratchKey::ScratchKey() {
    // Opened before any redirect, so that the clean-up reaches the real key whatever happens.
    HKEY software = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_ALL_ACCESS, &software) != ERROR_SUCCESS) return;
    software_.reset(software);
    // RegCreateKeyExA also opens a key that already exists, so only the disposition tells a new
    // one. A key left by someone else is closed untouched and the next suffix is tried, "-0" then
    // "-1", up to "-99".
    for (int attempt = 0; attempt < 100 && !key_; ++attempt) {
        const std::string name = "Brunelaque shortcut test " + ProcessTag() + "-" + std::to_string(attempt);
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExA(software, name.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition) != ERROR_SUCCESS)
            return;
        if (disposition == REG_CREATED_NEW_KEY) {
            key_.reset(key);
            name_ = name;
        } else {
            RegCloseKey(key);
        }
    }
}

ScratchKey::~ScratchKey() {
    if (!key_) return;
    // Windows keeps a deleted key until its last handle is closed, so this handle goes before the
    // deletion by name.
    key_.reset();
    RegDeleteTreeA(software_.get(), name_.c_str());
    RegDeleteKeyA(software_.get(), name_.c_str());
}

// Opens the key if it is already there, which lets SetValue call this for every write. The
// sub-keys must be volatile too: Windows refuses a stable key below a volatile one.
shell::OwnedRegistryKey ScratchKey::Create(const std::string& Path) const {
    HKEY key = nullptr;
    if (!key_ || RegCreateKeyExA(key_.get(), Path.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                 &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return shell::OwnedRegistryKey(key);
}

void ScratchKey::SetValue(const std::string& Path, const std::string& Name, DWORD Type, const void* Data,
                          DWORD Size) const {
    const shell::OwnedRegistryKey key = Create(Path);
    if (key) RegSetValueExA(key.get(), Name.c_str(), 0, Type, static_cast<const BYTE*>(Data), Size);
}

void ScratchKey::SetString(const std::string& Path, const std::string& Name, const std::string& Text) const {
    // The size counts the NUL, so "abc" is stored as 4 bytes and an empty text as 1: the value
    // then exists but is empty.
    SetValue(Path, Name, REG_SZ, Text.c_str(), static_cast<DWORD>(Text.size() + 1));
}

void ScratchKey::DeleteValue(const std::string& Path, const std::string& Name) const {
    HKEY key = nullptr;
    // Opened rather than created, so that deleting from a missing path does not leave a new key
    // behind.
    if (key_ && RegOpenKeyExA(key_.get(), Path.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, Name.c_str());
        RegCloseKey(key);
    }
}

void ScratchKey::DeleteTree(const std::string& Path) const {
    if (!key_) return;
    RegDeleteTreeA(key_.get(), Path.c_str());
    RegDeleteKeyA(key_.get(), Path.c_str());
}

bool ScratchKey::Exists(const std::string& Path) const {
    HKEY key = nullptr;
    if (!key_ || RegOpenKeyExA(key_.get(), Path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

CurrentUserRedirect::CurrentUserRedirect(const ScratchKey& Target) {
    if (!Target.ready()) return;
    const std::string marker = "redirect " + ProcessTag();
    if (RegSetValueExA(Target.handle(), "Redirect check", 0, REG_SZ, reinterpret_cast<const BYTE*>(marker.c_str()),
                       static_cast<DWORD>(marker.size() + 1)) != ERROR_SUCCESS)
        return;
    // Kept apart from active_, so that the destructor undoes the mapping even when the check below
    // fails.
    overridden_ = RegOverridePredefKey(HKEY_CURRENT_USER, Target.handle()) == ERROR_SUCCESS;
    if (!overridden_) return;

    // One byte is held back from the query and the buffer is zeroed, because a registry string may
    // be stored without its NUL.
    char seen[64] = {};
    DWORD size = sizeof seen - 1;
    DWORD type = REG_NONE;
    active_ = RegQueryValueExA(HKEY_CURRENT_USER, "Redirect check", nullptr, &type, reinterpret_cast<BYTE*>(seen),
                               &size) == ERROR_SUCCESS &&
              type == REG_SZ && marker == seen;
    RegDeleteValueA(Target.handle(), "Redirect check");
}

CurrentUserRedirect::~CurrentUserRedirect() {
    if (overridden_) RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
}

TempFolder::TempFolder() {
    char temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(MAX_PATH, temp);
    // When the buffer is too small, GetTempPathA returns the size it needs, which is above
    // MAX_PATH.
    if (length == 0 || length > MAX_PATH) return;
    std::string base(temp, length);
    if (!base.empty() && base.back() == '\\') base.pop_back();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = base + "\\shortcut-test-" + ProcessTag() + "-" + std::to_string(attempt);
        // CreateDirectoryA fails on a folder that exists, so success means this one is new and
        // empty. After 100 failures path_ stays empty.
        if (CreateDirectoryA(path.c_str(), nullptr)) {
            path_ = path;
            return;
        }
    }
}

TempFolder::~TempFolder() {
    // With an empty path RemoveTree would search "\*" and start deleting at the root of the
    // current drive.
    if (!path_.empty()) RemoveTree(path_);
}

// The old values are read before anything is set, so the destructor can restore both even if the
// body returns early.
TempPathRedirect::TempPathRedirect(const std::string& OwnFolder)
    : tmp_(EnvironmentVariable("TMP")), temp_(EnvironmentVariable("TEMP")) {
    if (!SetEnvironmentVariableA("TMP", OwnFolder.c_str()) || !SetEnvironmentVariableA("TEMP", OwnFolder.c_str())) return;
    char seen[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(MAX_PATH, seen);
    // GetTempPathA ends its answer with a backslash: OwnFolder "C:\T\a" must come back as
    // "C:\T\a\". An OwnFolder passed with its own final backslash would leave active_ false.
    active_ = length > 0 && length <= MAX_PATH && SamePath(std::string(seen, length), OwnFolder + "\\");
}

TempPathRedirect::~TempPathRedirect() {
    RestoreEnvironmentVariable("TMP", tmp_);
    RestoreEnvironmentVariable("TEMP", temp_);
}

bool FileExists(const std::string& Path) {
    const DWORD attributes = GetFileAttributesA(Path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& Path) {
    const DWORD attributes = GetFileAttributesA(Path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so without the first
    // test a missing path would count as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WriteFileBytes(const std::string& Path, const std::string& Bytes) {
    HANDLE file = CreateFileA(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok =
        WriteFile(file, Bytes.data(), static_cast<DWORD>(Bytes.size()), &written, nullptr) && written == Bytes.size();
    CloseHandle(file);
    return ok;
}

std::string ReadSmallFile(const std::string& Path) {
    const HANDLE file = CreateFileA(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<none>";
    char buffer[256];
    DWORD read = 0;
    ReadFile(file, buffer, sizeof buffer, &read, nullptr);
    CloseHandle(file);
    return std::string(buffer, read);
}

// One link object is used through two interfaces: IPersistFile loads the file, IShellLinkA then
// reads the fields. COM must be initialised on the calling thread. A missing interface raises
// instead of returning nothing.
std::optional<LinkContents> LoadLink(const std::string& Path) {
    const shell::ComPtr<IUnknown> object = shell::CreateComObject(CLSID_ShellLink, CLSCTX_INPROC_SERVER);
    const auto link = shell::QueryInterfaceOrRaise<IShellLinkA>(object.get(), IID_IShellLinkA);
    const auto file = shell::QueryInterfaceOrRaise<IPersistFile>(object.get(), IID_IPersistFile);
    if (FAILED(file->Load(Wide(Path).c_str(), STGM_READ))) return std::nullopt;

    // Each buffer is one longer than announced and zeroed, so it stays terminated.
    LinkContents contents;
    char text[MAX_PATH + 1] = {};
    // A getter that fails leaves its field empty, which a test cannot tell from a link without
    // that setting.
    if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, 0))) contents.Target = text;
    std::memset(text, 0, sizeof text);
    if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH))) contents.WorkingFolder = text;
    std::memset(text, 0, sizeof text);
    if (SUCCEEDED(link->GetArguments(text, MAX_PATH))) contents.Arguments = text;
    return contents;
}

// Compares text only, without resolving anything: "C:\a" and "C:\A" match, "C:\a" and "C:\a\" do
// not.
bool SamePath(const std::string& A, const std::string& B) {
    return A.size() == B.size() &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, A.data(), static_cast<int>(A.size()), B.data(),
                          static_cast<int>(B.size())) == CSTR_EQUAL;
}

}  // namespace shell_testing
