// The temporary archive's home: a folder made for one run, with an unpredictable name, that only
// Administrators and SYSTEM may write into, below a base folder whose path the ANSI calls can name.
//
// The program runs elevated; the user's %TEMP% can be written by every unelevated program of
// that user, which could plant links there or rewrite the archive between its writing and its
// reading. Hence the base folder is the Windows folder's Temp when the process is elevated (a
// plain ASCII path no user's name changes), the user's %TEMP% only when that cannot be used; a
// %TEMP% the ANSI code page cannot spell (a Cyrillic account name on a French Windows) is taken
// by its short (8.3) path.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/product.h"

namespace platform {

// True when the process token is elevated (a full administrator token).
bool ProcessIsElevated();

// `path` in the ANSI code page; where that cannot spell it, its short (8.3) path; empty when
// neither can be spelt (or the path does not exist, for the short form).
std::string AnsiPathOf(const std::wstring& path);

// The folders, each with its final '\', in which a private folder is tried, best first: the
// Windows folder's Temp when elevated, then the user's temporary folder.
std::vector<std::string> PrivateFolderBases(bool elevated);

// The folder's DACL in the security descriptor language: Administrators and SYSTEM full
// control, the launching user (`userSid`, as "S-1-5-...") read and execute only (also write when
// the process is not elevated: then no other account could write for it), inheritance from the
// parent blocked.
std::string PrivateFolderSddl(const std::string& userSid, bool elevated);

// The current token's user as "S-1-5-..."; empty when it cannot be read.
std::string CurrentUserSid();

// Creates a new folder below `base` (ending in '\') with a name from `drawName`, given the
// security descriptor in SDDL; a name that exists already (a folder, a file, a link) is never
// used: another is drawn, up to 64 times. `made` is the folder's path without final '\'.
// 0, or the Windows error of the last attempt.
std::uint32_t MakePrivateFolder(const std::string& base, const std::string& sddl,
                                const std::function<std::string()>& drawName, std::string& made);

// What every private folder's name starts with, so that a later run knows the folders of a run
// that was stopped before it could remove its own.
inline constexpr char PrivateFolderPrefix[] = BRUNELAQUE_PRODUCT_NAME "-";

// PrivateFolderPrefix and eight random hexadecimal digits (the system's random generator).
std::string RandomFolderName();

// Removes what stopped runs left below the base folders (all of PrivateFolderBases, elevated or
// not): each folder named by RandomFolderName's pattern that holds nothing, or only a plain file
// of the given name that can be deleted (a run that is still going holds its file). A link, a
// folder holding anything else, and every other name are left alone.
void RemoveAbandonedPrivateFolders(const char* fileName);

// One file written into a private folder and pinned (platform/win32/pinned_file.h) by the handle
// that writes it, from its creation to its deletion, so that
// no other program can change, replace or delete it, and written to the disk once:
// - it is made with CREATE_NEW in a folder just made, through a handle for writing and deletion
//   that shares reading only;
// - that handle stays open until Remove(): from the file's first instant to its deletion, any
//   other open for writing or deletion (a move is one) fails, so nothing needs reading back. The
//   engine's own reads of the path share writing and deletion, as they must to open beside it,
//   and take only this very file (platform/win32/pinned_file.h).
// Remove() (and the destructor, on every failure path) deletes the file through that handle,
// closes it and removes the folder. A program that has the file open when it is removed (a
// reader) keeps it until it lets go: the folder's removal waits up to two seconds for that.
class TemporaryArchiveWriter {
public:
    TemporaryArchiveWriter() = default;
    TemporaryArchiveWriter(const TemporaryArchiveWriter&) = delete;
    TemporaryArchiveWriter& operator=(const TemporaryArchiveWriter&) = delete;
    ~TemporaryArchiveWriter() { Remove(); }

    // Makes the private folder (first usable base of PrivateFolderBases) and writes `bytes` to
    // `name` in it. 0 or a Windows error; on failure nothing is left.
    std::uint32_t Write(const char* name, const void* bytes, std::uint32_t size);
    // The same in a given folder base with a given name source (for tests).
    std::uint32_t WriteBelow(const std::vector<std::string>& bases, const std::function<std::string()>& drawName,
                             const char* name, const void* bytes, std::uint32_t size);
    const std::string& Path() const { return path_; }
    const std::string& Folder() const { return folder_; }
    // True when a read of Path() found another file there (its folder renamed and another put in
    // its place): that read was refused.
    bool ReplacedUnderItsName() const;
    void Remove();

private:
    std::string folder_;
    std::string path_;
    HANDLE writer_ = INVALID_HANDLE_VALUE;
};

}  // namespace platform
