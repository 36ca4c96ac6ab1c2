#include "platform/win32/private_folder.h"

#include <ntsecapi.h>
#include <sddl.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "platform/win32/pinned_file.h"

namespace platform {
namespace {

// The engine's longest path; the archive's full path must stay below it.
constexpr std::size_t LongestPath = 259;
constexpr int NameDraws = 64;
// Another program's handle on the archive (one that shares deletion) leaves it pending deletion,
// and its folder not empty, until that handle is closed: the folder's removal is tried again for
// up to two seconds.
constexpr int RemoveAttempts = 80;
// The pause follows each failed attempt but the last, so 80 attempts make 79 pauses of 25 ms, 1975
// ms in all.
constexpr DWORD RemoveRetryMilliseconds = 25;

// The SID and security descriptor conversions below allocate their results with LocalAlloc, so
// these must be released by LocalFree, not delete.
struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    // A copy would close the same handle value a second time, when it may already belong to
    // another object.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr) CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// A missing path yields INVALID_FILE_ATTRIBUTES, which has all bits set, so it must be ruled out
// before the bit tests. A junction or directory link is refused because it would put the private
// folder somewhere else.
bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::string WithSeparator(std::string path) {
    if (!path.empty() && path.back() != '\\') path += '\\';
    return path;
}

}  // namespace

// A token that cannot be opened or queried counts as not elevated.
bool ProcessIsElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const Handle owned(token);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
           elevation.TokenIsElevated != 0;
}

std::string AnsiPathOf(const std::wstring& path) {
    const auto spell = [](const std::wstring& wide) -> std::string {
        if (wide.empty()) return {};
        BOOL lossy = FALSE;
        // UTF-8 as the ANSI code page spells everything, and takes no default character.
        const bool utf8 = GetACP() == CP_UTF8;
        // Without this flag a character the code page lacks could become a look-alike without
        // setting `lossy`, and the result would name another path. CP_UTF8 rejects both the flag
        // and the `lossy` pointer, hence the two cases.
        const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
        const int length = WideCharToMultiByte(CP_ACP, flags, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                                               nullptr, utf8 ? nullptr : &lossy);
        if (length <= 0 || lossy) return {};
        std::string ansi(static_cast<std::size_t>(length), '\0');
        WideCharToMultiByte(CP_ACP, flags, wide.c_str(), static_cast<int>(wide.size()), ansi.data(), length, nullptr,
                            nullptr);
        return ansi;
    };
    if (std::string ansi = spell(path); !ansi.empty()) return ansi;
    const DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (needed == 0) return {};
    std::wstring shortPath(needed, L'\0');
    const DWORD length = GetShortPathNameW(path.c_str(), shortPath.data(), needed);
    // The first call counts the terminating null and the second does not: a short path of 11
    // characters gives needed 12, then length 11. A length of 12 or more means the path grew
    // between the calls and the buffer was not filled.
    if (length == 0 || length >= needed) return {};
    shortPath.resize(length);
    // The short form can still hold characters outside the code page, so it passes the same
    // lossless test.
    return spell(shortPath);
}

std::vector<std::string> PrivateFolderBases(bool elevated) {
    std::vector<std::string> bases;
    if (elevated) {
        wchar_t windows[MAX_PATH + 1] = {};
        const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
        // When the buffer is too small, the call returns the size it needs instead of a copied
        // length, so a large value means there is no path to use.
        if (length > 0 && length < MAX_PATH) {
            const std::string temp = AnsiPathOf(std::wstring(windows, length) + L"\\Temp");
            if (!temp.empty() && IsFolder(temp)) bases.push_back(WithSeparator(temp));
        }
    }
    wchar_t user[MAX_PATH + 2] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, user);
    if (length > 0 && length <= MAX_PATH) {
        std::wstring path(user, length);
        // A root such as "C:\" has three characters and keeps its separator: "C:" alone would mean
        // the current folder of that drive.
        if (path.size() > 3 && path.back() == L'\\') path.pop_back();  // the short form wants no final '\'
        const std::string temp = AnsiPathOf(path);
        if (!temp.empty() && IsFolder(temp)) bases.push_back(WithSeparator(temp));
    }
    return bases;
}

std::string CurrentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    const Handle owned(token);
    DWORD size = 0;
    // This call is expected to fail: with no buffer it only reports the size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<char> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
    char* text = nullptr;
    // The Sid pointer leads into `buffer`, so the buffer must outlive this conversion.
    if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    const std::unique_ptr<char, LocalFreeDeleter> owner(text);
    return text;
}

// FA: full access. 0x1200A9: FILE_GENERIC_READ | FILE_GENERIC_EXECUTE (read data, attributes and
// security, list, traverse, synchronise). OICI: the folder's files get the same entries.
std::string PrivateFolderSddl(const std::string& userSid, bool elevated) {
    std::string sddl = "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
    // Elevated, the user's own entry grants only reading, yet this process still writes through
    // the Administrators entry; the same user's unelevated programs do not get that entry's
    // access. Without a SID the entry is left out, as one naming no account would make the whole
    // string invalid.
    if (!userSid.empty()) sddl += "(A;OICI;" + std::string(elevated ? "0x1200A9" : "FA") + ";;;" + userSid + ")";
    return sddl;
}

std::string RandomFolderName() {
    unsigned char random[4] = {};
    if (!RtlGenRandom(random, sizeof(random))) {
        // Without the generator, the clock: still no name is ever reused, only guessed more easily.
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        std::memcpy(random, &now.LowPart, sizeof(random));
    }
    constexpr char Digits[] = "0123456789ABCDEF";
    std::string name = PrivateFolderPrefix;
    // Each byte gives two digits, high half first: 0x3F becomes "3F". They must stay upper case,
    // or IsPrivateFolderName would not recognise the folder later.
    for (unsigned char byte : random) {
        name += Digits[byte >> 4];
        name += Digits[byte & 15];
    }
    return name;
}

namespace {

bool IsPrivateFolderName(const std::string& name) {
    // sizeof counts the terminating null, so the prefix is 11 characters and a full name 19:
    // "Brunelaque-0A1B2C3D" matches, "Brunelaque-0a1b2c3d" does not.
    const std::size_t prefix = sizeof(PrivateFolderPrefix) - 1;
    if (name.size() != prefix + 8 || name.compare(0, prefix, PrivateFolderPrefix) != 0) return false;
    for (std::size_t i = prefix; i < name.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::islower(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

// The folder's entries other than "." and ".."; nothing when it cannot be listed.
std::vector<WIN32_FIND_DATAA> Entries(const std::string& folder) {
    std::vector<WIN32_FIND_DATAA> entries;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return entries;
    do {
        if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0) entries.push_back(found);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return entries;
}

}  // namespace

void RemoveAbandonedPrivateFolders(const char* fileName) {
    for (const std::string& base : PrivateFolderBases(true)) {
        // Entries adds its own "\*", so the base's final separator is cut off first.
        for (const WIN32_FIND_DATAA& folder : Entries(base.substr(0, base.size() - 1))) {
            constexpr DWORD FolderOnly = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
            // Both bits are masked and compared with the directory bit alone, so a link to a
            // folder, which has both set, is skipped.
            if ((folder.dwFileAttributes & FolderOnly) != FILE_ATTRIBUTE_DIRECTORY || !IsPrivateFolderName(folder.cFileName))
                continue;
            const std::string path = base + folder.cFileName;
            const std::vector<WIN32_FIND_DATAA> inside = Entries(path);
            if (inside.size() > 1) continue;
            if (inside.size() == 1) {
                const WIN32_FIND_DATAA& file = inside.front();
                constexpr DWORD NotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
                if ((file.dwFileAttributes & NotPlain) != 0 || lstrcmpiA(file.cFileName, fileName) != 0) continue;
                // A run still holding its file shares reading only, so this deletion fails and its
                // folder is passed over.
                if (!DeleteFileA((path + "\\" + file.cFileName).c_str())) continue;
            }
            // Windows removes only an empty folder, so one that Entries could not list, and
            // reported as empty, stays if it holds anything.
            RemoveDirectoryA(path.c_str());
        }
    }
}

std::uint32_t MakePrivateFolder(const std::string& base, const std::string& sddl,
                                const std::function<std::string()>& drawName, std::string& made) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return GetLastError();
    const std::unique_ptr<void, LocalFreeDeleter> owner(descriptor);
    // The access list is given at creation, so the folder never exists with the rights it would
    // inherit from its parent.
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    std::uint32_t error = ERROR_ALREADY_EXISTS;
    for (int draw = 0; draw < NameDraws; ++draw) {
        const std::string path = base + drawName();
        // At least 16 characters are kept for the separator and file name that WriteBelow appends:
        // a folder path of 243 characters passes, one of 244 is refused.
        if (path.size() + 16 > LongestPath) return ERROR_FILENAME_EXCED_RANGE;
        if (CreateDirectoryA(path.c_str(), &attributes)) {
            made = path;
            return 0;
        }
        error = GetLastError();
        // Access denied is treated like a taken name, since a folder pending deletion can answer
        // so. A base that refuses every creation thus uses up all 64 draws before WriteBelow moves
        // to the next one.
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS && error != ERROR_ACCESS_DENIED) return error;
    }
    return error;
}

std::uint32_t TemporaryArchiveWriter::Write(const char* name, const void* bytes, std::uint32_t size) {
    return WriteBelow(PrivateFolderBases(ProcessIsElevated()), RandomFolderName, name, bytes, size);
}

std::uint32_t TemporaryArchiveWriter::WriteBelow(const std::vector<std::string>& bases,
                                            const std::function<std::string()>& drawName, const char* name,
                                            const void* bytes, std::uint32_t size) {
    Remove();
    const bool elevated = ProcessIsElevated();
    const std::string sddl = PrivateFolderSddl(CurrentUserSid(), elevated);
    std::uint32_t error = ERROR_PATH_NOT_FOUND;
    for (const std::string& base : bases) {
        error = MakePrivateFolder(base, sddl, drawName, folder_);
        if (error == 0) break;
    }
    if (error != 0) return error;
    path_ = folder_ + "\\" + name;

    // DELETE so that Remove() deletes this very file, through the handle, whatever its name leads to.
    writer_ = CreateFileA(path_.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer_ == INVALID_HANDLE_VALUE) error = GetLastError();
    DWORD written = 0;
    if (error == 0 && !::WriteFile(writer_, bytes, size, &written, nullptr)) error = GetLastError();
    if (error == 0 && written != size) error = ERROR_DISK_FULL;
    if (error == 0 && !win32::PinWrittenFile(writer_, path_)) error = GetLastError();
    if (error != 0) Remove();
    return error;
}

bool TemporaryArchiveWriter::ReplacedUnderItsName() const {
    return writer_ != INVALID_HANDLE_VALUE && win32::PinnedFileNameWasReplaced();
}

void TemporaryArchiveWriter::Remove() {
    bool deleted = false;
    if (writer_ != INVALID_HANDLE_VALUE) {
        win32::UnpinWrittenFile();
        FILE_DISPOSITION_INFO dispose{};
        dispose.DeleteFile = TRUE;
        deleted = SetFileInformationByHandle(writer_, FileDispositionInfo, &dispose, sizeof dispose) != FALSE;
        CloseHandle(writer_);
    }
    writer_ = INVALID_HANDLE_VALUE;
    for (int attempt = 1; !folder_.empty(); ++attempt) {
        // Again after a failed removal: the file may have been open without deletion shared.
        if (!deleted && !path_.empty()) DeleteFileA(path_.c_str());
        if (RemoveDirectoryA(folder_.c_str())) break;
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || attempt == RemoveAttempts) break;
        Sleep(RemoveRetryMilliseconds);
    }
    path_.clear();
    folder_.clear();
}

}  // namespace platform
