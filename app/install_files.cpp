/*
 * Wraps the Win32 calls that look up, rename, delete and list files, with failed renames and
 * deletes reported as Windows error numbers and 0 for success. Look and FoundOf sort what stands
 * at a name, and the folder checks build on them. The renames, and the deletes by name, run inside
 * RetriedWhileHeld, each with its own test for a refusal that waiting cannot cure. DeleteOpenFile
 * makes a single attempt through the handle it is given.
 */
#include "app/install_files.h"

#include <windows.h>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace app {
namespace {

Found FoundOf(DWORD attributes) {
    // The reparse bit is tested first because a junction carries the directory bit too, and would
    // otherwise pass for a plain folder.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Found::Link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Found::Folder : Found::File;
}

struct SearchCloser {
    void operator()(HANDLE search) const { FindClose(search); }
};
using OwnedSearch = std::unique_ptr<std::remove_pointer_t<HANDLE>, SearchCloser>;

std::uint32_t RenameOpenFileOnce(platform::File file, const std::string& to) {
    const int length = MultiByteToWideChar(CP_ACP, 0, to.c_str(), -1, nullptr, 0);  // with the NUL
    if (length <= 0) return GetLastError();
    // The structure ends in a variable-length name, so the buffer is its fixed part plus the
    // UTF-16 text. For "C:\a", length is 5 with the NUL: 10 bytes are reserved, and
    // FileNameLength, which leaves the NUL out, is 8.
    std::vector<std::uint8_t> buffer(offsetof(FILE_RENAME_INFO, FileName) + length * sizeof(WCHAR));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>((length - 1) * sizeof(WCHAR));
    if (MultiByteToWideChar(CP_ACP, 0, to.c_str(), -1, info->FileName, length) != length) return GetLastError();
    return SetFileInformationByHandle(reinterpret_cast<HANDLE>(file.native), FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size()))
               ? 0
               : GetLastError();
}

}  // namespace

Found Look(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // Nothing stands for every failed look, a refused one as well as a missing name.
    return attributes == INVALID_FILE_ATTRIBUTES ? Found::Nothing : FoundOf(attributes);
}

std::string Below(const InstallLayout& layout, const std::string& relative) {
    return relative.empty() ? layout.folder : layout.folder + "\\" + relative;
}

std::string Relative(const InstallLayout& layout, const std::string& path) {
    const std::string prefix = layout.folder + "\\";
    // The prefix includes the backslash, so "C:\Foobar\x" is not below "C:\Foo". Case is ignored:
    // with the folder "C:\Foo", "c:\foo\x.txt" gives "x.txt".
    if (path.size() <= prefix.size() || CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path.c_str(),
                                                        static_cast<int>(prefix.size()), prefix.c_str(),
                                                        static_cast<int>(prefix.size())) != CSTR_EQUAL)
        return {};
    return path.substr(prefix.size());
}

bool InstallFolderStands(const InstallLayout& layout) {
    const Found found = Look(layout.folder);
    return found == Found::Folder || found == Found::Link;
}

bool PlainFoldersDownTo(const InstallLayout& layout, const std::string& relative) {
    if (!InstallFolderStands(layout)) return false;
    std::string path = layout.folder;
    // Adds one level per turn: "a\b" looks at the install folder's "a", then at its "a\b", and
    // stops at the first that is not a plain folder. An empty name skips the loop.
    for (std::size_t start = 0; start < relative.size();) {
        const std::size_t end = relative.find('\\', start);
        path.push_back('\\');
        path.append(relative, start, end == std::string::npos ? std::string::npos : end - start);
        if (Look(path) != Found::Folder) return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

std::uint32_t RetriedWhileHeld(const std::function<std::uint32_t()>& attempt,
                               const std::function<bool()>& refusalLasts) {
    std::uint32_t error = attempt();
    // Eight waits allow up to nine attempts, and the calling thread sleeps for up to 2000 ms in
    // all.
    for (const std::uint32_t wait : HeldFileWaits) {
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) break;
        // Without a refusalLasts test, access denied is waited out just like a sharing violation.
        if (error == ERROR_ACCESS_DENIED && refusalLasts && refusalLasts()) break;
        Sleep(wait);
        error = attempt();
    }
    return error;
}

std::uint32_t DeletePlainFile(const std::string& path) {
    // Access denied lasts for a folder or a link at the name, and for a file still read-only.
    return RetriedWhileHeld(
        [&path]() -> std::uint32_t {
            // The attributes are read afresh on each attempt. Once cleared, the read-only bit is
            // not put back if the deletion then fails.
            const DWORD attributes = GetFileAttributesA(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
                SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
            return DeleteFileA(path.c_str()) ? 0 : GetLastError();
        },
        [&path] {
            const DWORD attributes = GetFileAttributesA(path.c_str());
            // A file being deleted while another program still has it open refuses every access: it
            // is held, and goes when that program lets go.
            return attributes != INVALID_FILE_ATTRIBUTES &&
                   (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY));
        });
}

std::uint32_t RemoveFolder(const std::string& path) {
    // Access denied is retried only while a plain folder still stands at the name; a folder that
    // is not empty gives another error, which ends the attempts.
    return RetriedWhileHeld([&path]() -> std::uint32_t { return RemoveDirectoryA(path.c_str()) ? 0 : GetLastError(); },
                            [&path] { return Look(path) != Found::Folder; });
}

std::uint32_t Rename(const std::string& from, const std::string& to, std::uint32_t flags) {
    // Access denied lasts when a folder or a link stands at the new name, or a read-only file to be
    // replaced.
    return RetriedWhileHeld(
        [&]() -> std::uint32_t { return MoveFileExA(from.c_str(), to.c_str(), flags) ? 0 : GetLastError(); },
        [&to] {
            const DWORD target = GetFileAttributesA(to.c_str());
            return target != INVALID_FILE_ATTRIBUTES &&
                   (target & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY));
        });
}

std::uint32_t RenameOpenFile(platform::File file, const std::string& to) {
    // The handle is left open whatever the result, so the caller still has to close it.
    return RetriedWhileHeld([file, &to] { return RenameOpenFileOnce(file, to); },
                            [&to] { return Look(to) == Found::Folder || Look(to) == Found::Link; });
}

std::uint32_t DeleteOpenFile(platform::File& file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    // This only marks the file for deletion; the name goes when the last handle to it is closed,
    // hence the close straight after.
    if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(file.native), FileDispositionInfo, &disposition,
                                    sizeof disposition))
        return GetLastError();
    platform::CloseFile(file);
    return 0;
}

bool ListFolder(const std::string& folder, const char* pattern,
                const std::function<bool(const std::string& name, Found found)>& visit) {
    WIN32_FIND_DATAA found;
    const HANDLE first = FindFirstFileA((folder + "\\" + pattern).c_str(), &found);
    // A pattern that matches no name fails here too, and so gives false.
    if (first == INVALID_HANDLE_VALUE) return false;
    // Taken over only after the check above, since INVALID_HANDLE_VALUE is not null and would be
    // passed to FindClose. The owner closes the search even if visit throws.
    const OwnedSearch search(first);
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        if (!visit(name, FoundOf(found.dwFileAttributes))) break;
    } while (FindNextFileA(search.get(), &found));
    return true;
}

}  // namespace app
