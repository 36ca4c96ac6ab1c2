#include "platform/posix/no_follow_walk.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#endif

namespace platform::posix {

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        Reset(other.fd_);
        borrowed_ = other.borrowed_;
        other.fd_ = AT_FDCWD;
    }
    return *this;
}

void Folder::Reset(int fd) {
    if (fd_ >= 0 && !borrowed_) close(fd_);
    fd_ = fd;
    borrowed_ = false;
}

void Folder::Borrow(int fd) {
    Reset(AT_FDCWD);
    fd_ = fd;
    borrowed_ = true;
}

namespace {

// Where the last non-empty level begins; everything in front of it is the folder part.
// `path.size()` when there is no level at all ("" or the root).
std::size_t LeafStart(std::string_view path) {
    std::size_t leafEnd = path.size();
    while (leafEnd > 0 && IsSeparator(path[leafEnd - 1])) --leafEnd;
    if (leafEnd == 0) return path.size();
    std::size_t start = leafEnd - 1;
    while (start > 0 && !IsSeparator(path[start - 1])) --start;
    return start;
}

std::string_view LeafAt(std::string_view path, std::size_t leafStart) {
    std::size_t leafEnd = leafStart;
    while (leafEnd < path.size() && !IsSeparator(path[leafEnd])) ++leafEnd;
    return path.substr(leafStart, leafEnd - leafStart);
}

// The folder part of a path with '/' for '\\', in `into` (a string kept from call to call).
void NativeFolderPart(std::string_view path, std::size_t leafStart, std::string& into) {
    into.assign(path, 0, leafStart);
    for (char& c : into) {
        if (c == '\\') c = '/';
    }
}

// The known folder: the folder part of the last rooted path resolved ('/' separators, ending in
// one) and its descriptor; an empty part when there is none.
struct KnownFolder {
    std::string folderPart;
    Folder folder;
};
KnownFolder known;

// The folder part of the path being resolved, shared by the lookup and the one-call walk.
std::string pathFolderPart;

// The folder part entered one level at a time with O_NOFOLLOW.
int OpenLevelByLevel(std::string_view path, std::size_t leafStart, Folder& parent) {
    if (!path.empty() && IsSeparator(path.front())) {
        const int root = open("/", FolderOnly);
        if (root < 0) return errno;
        parent.Reset(root);
    }
    std::string level;
    std::size_t start = 0;
    while (start < leafStart) {
        std::size_t end = start;
        while (end < leafStart && !IsSeparator(path[end])) ++end;
        if (end > start) {
            level.assign(path, start, end - start);
            const int next = openat(parent.get(), level.c_str(), FolderOnly);
            if (next < 0) return errno == ELOOP ? ENOTDIR : errno;
            parent.Reset(next);
        }
        start = end + 1;
    }
    return 0;
}

// Linux resolves the folder part in one openat2 call that refuses every link on the way
// (RESOLVE_NO_SYMLINKS). Returns true when the call answered: `error` is then 0 or its errno.
// False where the call is not available (an older kernel, a filter that turns it down) or
// refuses the path as a whole (longer than PATH_MAX): the level-by-level walk, which has the
// same outcome, takes over.
bool OpenInOneCall(std::string_view path, std::size_t leafStart, Folder& parent, int& error) {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
    NativeFolderPart(path, leafStart, pathFolderPart);
    open_how how{};
    how.flags = FolderOnly;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, pathFolderPart.c_str(), &how, sizeof how);
    if (fd >= 0) {
        parent.Reset(static_cast<int>(fd));
        error = 0;
        return true;
    }
    error = errno;
    if (error == ENOSYS || error == EPERM || error == E2BIG || error == EINVAL || error == EAGAIN ||
        error == ENAMETOOLONG) {
        return false;
    }
    if (error == ELOOP) error = ENOTDIR;
    return true;
#else
    (void)path, (void)leafStart, (void)parent, (void)error;
    return false;
#endif
}

// The folder that holds the path's last level, walked to.
ParentFolder Resolve(std::string_view path, std::size_t leafStart, bool hasFolderPart) {
    ParentFolder result;
    result.leaf.assign(LeafAt(path, leafStart));
    if (hasFolderPart && OpenInOneCall(path, leafStart, result.folder, result.error)) return result;
    if (!hasFolderPart && path.empty()) return result;
    result.error = OpenLevelByLevel(path, leafStart, result.folder);
    return result;
}

}  // namespace

ParentFolder OpenParentOf(std::string_view path, Walk walk) {
    const std::size_t leafStart = LeafStart(path);
    std::size_t firstLevel = 0;
    while (firstLevel < path.size() && IsSeparator(path[firstLevel])) ++firstLevel;
    const bool hasFolderPart = firstLevel < leafStart;
    // Only a rooted path is kept: a relative one would change its meaning with the current folder.
    const bool keepable = hasFolderPart && firstLevel > 0 && walk != Walk::Unkept;
    if (keepable && walk == Walk::KnownFolderFirst && !known.folderPart.empty()) {
        NativeFolderPart(path, leafStart, pathFolderPart);
        if (pathFolderPart == known.folderPart) {
            ParentFolder result;
            result.leaf.assign(LeafAt(path, leafStart));
            result.folder.Borrow(known.folder.get());
            result.known = true;
            return result;
        }
    }
    ParentFolder result = Resolve(path, leafStart, hasFolderPart);
    if (keepable && result.error == 0) {
        NativeFolderPart(path, leafStart, known.folderPart);
        known.folder = std::move(result.folder);
        result.folder.Borrow(known.folder.get());
    }
    return result;
}

bool FolderRemoved(const ParentFolder& at) {
    if (!at.known) return false;
    struct stat info {};
    if (fstat(at.folder.get(), &info) != 0 || info.st_nlink != 0) return false;
    ForgetKnownFolder();
    return true;
}

void ForgetKnownFolder() {
    known.folderPart.clear();
    known.folder.Reset(AT_FDCWD);
}

std::string LeafOf(std::string_view path) { return std::string(LeafAt(path, LeafStart(path))); }

bool SameFolderPart(std::string_view a, std::string_view b) {
    const std::size_t folderPart = LeafStart(a);
    if (LeafStart(b) != folderPart) return false;
    if (a.substr(0, folderPart) == b.substr(0, folderPart)) return true;  // the usual case: one form
    for (std::size_t i = 0; i < folderPart; ++i) {
        if (a[i] != b[i] && !(IsSeparator(a[i]) && IsSeparator(b[i]))) return false;
    }
    return true;
}

}  // namespace platform::posix
