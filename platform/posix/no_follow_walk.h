// The path resolver of the POSIX file layer: a path's last level and the folder that holds it,
// reached from the root (a path starting with a separator) or from the current folder through no
// symbolic link. A folder we extract into may hold links that a previous install or another user
// left, and a link could lead a write anywhere; so every operation that writes, removes, enters
// or inspects a path starts here, and works on the leaf relative to the folder it gets back.
//
// Both '\' (the engine's separator) and '/' separate levels; empty levels ("a//b", a final
// separator) are skipped.
#pragma once

#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform::posix {

#if defined(O_PATH)
inline constexpr int FolderOnly = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;  // no read permission needed
#else
inline constexpr int FolderOnly = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// A folder descriptor owned for one scope, or borrowed from the kept folders (below);
// AT_FDCWD (the current folder) and a borrowed descriptor are never closed.
class Folder {
public:
    Folder() = default;
    Folder(Folder&& other) noexcept : fd_(other.fd_), borrowed_(other.borrowed_) { other.fd_ = AT_FDCWD; }
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() { Reset(AT_FDCWD); }
    int get() const { return fd_; }
    // Takes ownership of `fd`.
    void Reset(int fd);
    // Uses `fd`, which stays open after this record.
    void Borrow(int fd);

private:
    int fd_ = AT_FDCWD;
    bool borrowed_ = false;
};

struct ParentFolder {
    Folder folder;       // the folder that holds the leaf; the current folder for a one-level path
    std::string leaf;    // the last level's name; empty for the root and for an empty path
    int error = 0;       // 0, or the errno of the level that could not be entered: ENOTDIR for a
                         // file or a link on the way
    bool known = false;  // a kept folder's descriptor, reached by an earlier walk
};

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Opens the folder that holds the path's last level.
//
// The folders of the rooted paths resolved last are kept open (the kept folders, a few dozen at
// most, the one used longest ago closed first): the next path with the same folder part borrows
// its descriptor instead of walking from the root again, whether the entries of an archive come
// folder by folder or alternate among folders. What a kept descriptor holds is the folder that
// was reached through no link; it stays that folder whatever happens to the names on its path,
// so nothing reached through it follows a link either. A folder removed since leaves a
// descriptor in which every name is missing: a caller that finds its leaf missing (ENOENT)
// through a kept folder asks FolderRemoved, and walks again with OpenParentOf(path,
// Walk::Always) when it was.
//
// Walk::Always walks even when the folder is kept, and keeps what it reaches in its place;
// Walk::Unkept walks and leaves the kept folders as they are, for a caller that needs two
// folders open at once (the descriptor it gets back is its own). A walk that runs out of
// descriptors (EMFILE, ENFILE) closes the kept folders and tries once more.
//
// A borrowed descriptor is valid until the next call of this file's functions.
enum class Walk { KeptFolderFirst, Always, Unkept };
ParentFolder OpenParentOf(std::string_view path, Walk walk = Walk::KeptFolderFirst);

// True when the kept folder `at` borrows has been removed (its link count is 0); that folder is
// then forgotten.
bool FolderRemoved(const ParentFolder& at);

// Closes the kept folders; true when there was one. Called whenever this layer makes a folder,
// when it moves a name from one folder to another (a folder on a kept path might move with it),
// when no archive is open any more, and when a call ran out of descriptors.
bool ForgetKeptFolders();

// The last level's name, as OpenParentOf gives it.
std::string LeafOf(std::string_view path);

// True when both paths have the same folder part, so that the folder opened for one serves the
// other (a temporary file moved onto its final name).
bool SameFolderPart(std::string_view a, std::string_view b);

}  // namespace platform::posix
