#include "platform/posix/no_follow_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// A kept folder: the folder part of a rooted path resolved ('/' separators, ending in one), its
// descriptor and when it served last.
struct KeptFolder {
    std::string folderPart;
    Folder folder;
    std::uint64_t lastUse = 0;
};

// Enough for the folders an archive's entries alternate among, few enough to leave the process
// most of its descriptors: at most an eighth of its limit.
constexpr std::size_t KeptFoldersMost = 64;

std::size_t KeptFoldersAllowed() {
    static const std::size_t allowed = [] {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return KeptFoldersMost;
        return std::min<std::size_t>(KeptFoldersMost, static_cast<std::size_t>(limit.rlim_cur / 8));
    }();
    return allowed;
}

std::vector<KeptFolder> kept;
std::uint64_t useClock = 0;

KeptFolder* FindKept(const std::string& folderPart) {
    for (KeptFolder& folder : kept) {
        if (folder.folderPart == folderPart) return &folder;
    }
    return nullptr;
}

// Keeps `folder` for `folderPart`, in place of the one kept for it or of the one used longest
// ago when there is no room; `folder` then borrows it. With no room at all (a limit of fewer than
// eight descriptors) nothing is kept and `folder` stays the caller's own.
void Keep(const std::string& folderPart, Folder& folder) {
    KeptFolder* slot = FindKept(folderPart);
    if (slot == nullptr && kept.size() < KeptFoldersAllowed()) slot = &kept.emplace_back();
    if (slot == nullptr && !kept.empty()) {
        slot = &*std::min_element(kept.begin(), kept.end(),
                                  [](const KeptFolder& a, const KeptFolder& b) { return a.lastUse < b.lastUse; });
    }
    if (slot == nullptr) return;
    slot->folderPart = folderPart;
    slot->folder = std::move(folder);
    slot->lastUse = ++useClock;
    folder.Borrow(slot->folder.get());
}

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
    if (keepable) NativeFolderPart(path, leafStart, pathFolderPart);
    if (keepable && walk == Walk::KeptFolderFirst) {
        if (KeptFolder* folder = FindKept(pathFolderPart); folder != nullptr) {
            ParentFolder result;
            result.leaf.assign(LeafAt(path, leafStart));
            result.folder.Borrow(folder->folder.get());
            result.known = true;
            folder->lastUse = ++useClock;
            return result;
        }
    }
    ParentFolder result = Resolve(path, leafStart, hasFolderPart);
    if ((result.error == EMFILE || result.error == ENFILE) && ForgetKeptFolders()) {
        result = Resolve(path, leafStart, hasFolderPart);
    }
    if (keepable && result.error == 0) Keep(pathFolderPart, result.folder);
    return result;
}

bool FolderRemoved(const ParentFolder& at) {
    if (!at.known) return false;
    struct stat info {};
    if (fstat(at.folder.get(), &info) != 0 || info.st_nlink != 0) return false;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i].folder.get() == at.folder.get()) {
            kept[i] = std::move(kept.back());
            kept.pop_back();
            break;
        }
    }
    return true;
}

bool ForgetKeptFolders() {
    const bool any = !kept.empty();
    kept.clear();
    return any;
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
