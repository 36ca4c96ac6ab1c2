// POSIX implementation of platform/files.h for the host build. Windows paths are mapped at this
// boundary: '\' becomes '/', and a path that starts with '\' is rooted, as a drive prefix roots
// it on Windows. errno values become the Windows codes the engine expects.
//
// Every operation that writes, removes, enters or inspects a path walks it one level at a time
// from the root (or the current folder) and follows no symbolic link on the way nor at its end:
// a folder we extract into may hold links that a previous install or another user left, and a
// link could lead the write anywhere. Callers hand over paths whose folders are real (the unpack
// tool resolves DEST before it starts). An existing file is replaced (unlinked, then created
// anew) rather than written into, so that a hard link to a file elsewhere is never rewritten.
// Only reading the archive follows links: the user named it.
#include "platform/files.h"
#include "platform/posix/read_ahead.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#endif

namespace platform {
namespace {

// The path with '/' for '\\', in `into`: each operation converts its paths into a string of its
// own that lives on from call to call, so that no path costs an allocation once the strings have
// grown to the paths' length.
const std::string& NativePath(const char* path, std::string& into) {
    into.assign(path);
    for (char& c : into) {
        if (c == '\\') c = '/';
    }
    return into;
}

std::uint32_t WindowsCode(int error) {
    switch (error) {
    case 0: return 0;
    case ENOENT: return ErrorFileNotFound;
    case ENOTDIR:
    case ELOOP: return ErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ErrorAccessDenied;
    case EBADF: return ErrorInvalidHandle;
    case ENOSPC:
    case EDQUOT: return ErrorDiskFull;
    case EFBIG: return ErrorFileTooLarge;
    case EEXIST: return ErrorAlreadyExists;
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    case EMFILE: return 4;          // ERROR_TOO_MANY_OPEN_FILES
    default: return 31;             // ERROR_GEN_FAILURE
    }
}

// Windows reports a missing folder on the way to a file as ERROR_PATH_NOT_FOUND and a missing
// last component as ERROR_FILE_NOT_FOUND; POSIX says ENOENT for both.
std::uint32_t OpenFailureCode(const std::string& native, int error) {
    if (error != ENOENT) return WindowsCode(error);
    const auto slash = native.find_last_of('/');
    if (slash == std::string::npos) return ErrorFileNotFound;
    const std::string parent = slash == 0 ? std::string("/") : native.substr(0, slash);
    struct stat info {};
    if (stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return ErrorPathNotFound;
    return ErrorFileNotFound;
}

int Fd(File file) { return static_cast<int>(file.native); }

#if defined(O_PATH)
constexpr int FolderOnly = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;  // no read permission needed
#else
constexpr int FolderOnly = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// A folder descriptor owned for one scope; AT_FDCWD (the current folder) is never closed.
class Folder {
public:
    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() { Reset(AT_FDCWD); }
    int get() const { return fd_; }
    void Reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = AT_FDCWD;
};

// The folder that holds the path's last level, reached from the root (a path starting with '/')
// or from the current folder, through no symbolic link. `leaf` is the last level's name, empty
// for the root itself; empty levels ("a//b", a final '/') are skipped. Returns 0, or the errno of
// the level that could not be entered: ENOTDIR for a file or a link on the way.
//
// Linux resolves the folder part in one openat2 call that refuses every link on the way
// (RESOLVE_NO_SYMLINKS); where that call is not available (an older kernel, a filter that turns
// it down) or refuses the path as a whole (longer than PATH_MAX), the folders are entered one
// level at a time with O_NOFOLLOW, which has the same outcome.
int OpenParentLevelByLevel(const std::string& native, std::size_t leafStart, Folder& parent) {
    if (!native.empty() && native.front() == '/') {
        const int root = open("/", FolderOnly);
        if (root < 0) return errno;
        parent.Reset(root);
    }
    std::string level;
    std::size_t start = 0;
    while (start < leafStart) {
        std::size_t end = native.find('/', start);
        if (end == std::string::npos || end > leafStart) end = leafStart;
        if (end > start) {
            level.assign(native, start, end - start);
            const int next = openat(parent.get(), level.c_str(), FolderOnly);
            if (next < 0) return errno == ELOOP ? ENOTDIR : errno;
            parent.Reset(next);
        }
        start = end + 1;
    }
    return 0;
}

// Where the last non-empty level begins in `native`; everything in front of it is the folder
// part. `native.size()` when there is no level at all ("" or the root).
std::size_t LeafStart(const std::string& native) {
    std::size_t leafEnd = native.size();
    while (leafEnd > 0 && native[leafEnd - 1] == '/') --leafEnd;
    if (leafEnd == 0) return native.size();
    const std::size_t slash = native.rfind('/', leafEnd - 1);
    return slash == std::string::npos ? 0 : slash + 1;
}

int OpenParent(const std::string& native, Folder& parent, std::string& leaf) {
    const std::size_t leafStart = LeafStart(native);
    const std::size_t leafEnd = native.find('/', leafStart);
    leaf.assign(native, leafStart, (leafEnd == std::string::npos ? native.size() : leafEnd) - leafStart);
    const bool hasFolderPart = native.find_first_not_of('/') < leafStart;
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
    if (hasFolderPart) {
        thread_local std::string folderPart;
        folderPart.assign(native, 0, leafStart);
        open_how how{};
        how.flags = FolderOnly;
        how.resolve = RESOLVE_NO_SYMLINKS;
        const long fd = syscall(SYS_openat2, AT_FDCWD, folderPart.c_str(), &how, sizeof how);
        if (fd >= 0) {
            parent.Reset(static_cast<int>(fd));
            return 0;
        }
        const int error = errno;
        if (error != ENOSYS && error != EPERM && error != E2BIG && error != EINVAL && error != EAGAIN &&
            error != ENAMETOOLONG) {
            return error == ELOOP ? ENOTDIR : error;
        }
    }
#endif
    if (!hasFolderPart && native.empty()) return 0;
    return OpenParentLevelByLevel(native, leafStart, parent);
}

// fchmodat with AT_SYMLINK_NOFOLLOW: the C library emulates it with four calls (an O_PATH open,
// fstat, chmod through /proc, close); Linux 6.6 has a call of its own for it, which answers the
// same. A kernel without it, or a filter that refuses it, gets the emulation.
#if defined(SYS_fchmodat2)
constexpr long ChangeModeCall = SYS_fchmodat2;
#elif defined(__linux__) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
constexpr long ChangeModeCall = 452;  // fchmodat2; the C library's headers may not name it yet
#else
constexpr long ChangeModeCall = -1;
#endif

int ChangeModeNoFollow(int folder, const char* leaf, mode_t mode) {
#if defined(__linux__)
    if (ChangeModeCall >= 0) {
        if (syscall(ChangeModeCall, folder, leaf, mode, AT_SYMLINK_NOFOLLOW) == 0) return 0;
        if (errno != ENOSYS && errno != EPERM) return -1;
    }
#endif
    return fchmodat(folder, leaf, mode, AT_SYMLINK_NOFOLLOW);
}

// The code of a walk that could not reach the last level's folder.
std::uint32_t WalkFailureCode(int error) {
    return error == ENOENT || error == ENOTDIR ? ErrorPathNotFound : WindowsCode(error);
}

}  // namespace

// O_NONBLOCK so that a FIFO does not wait for a writer before it is turned down; only a regular
// file is an archive (a FIFO, a device or a folder never is).
std::uint32_t OpenForReading(const char* path, File& file) {
    thread_local std::string converted;
    const std::string& native = NativePath(path, converted);
    const int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return OpenFailureCode(native, errno);
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return ErrorAccessDenied;  // Windows will not open a folder as a file either
    }
    fcntl(fd, F_SETFL, 0);  // of the flags F_SETFL changes, only O_NONBLOCK was set
    posix::AttachReader(fd, info);
    file.native = fd;
    return 0;
}

// An existing regular file or link of that name is unlinked first and the file made anew with
// O_EXCL: a hard link is not written through, a link not followed, and a name that appears again
// in between makes the creation fail. A file without write permission is kept, as Windows keeps a
// read-only file; a folder, FIFO, device or socket is never replaced nor opened.
std::uint32_t CreateForWriting(const char* path, File& file) {
    thread_local std::string converted;
    const std::string& native = NativePath(path, converted);
    if (native.empty() || native.back() == '/') return ErrorPathNotFound;
    Folder parent;
    std::string leaf;
    if (const int error = OpenParent(native, parent, leaf); error != 0) return WalkFailureCode(error);
    if (leaf.empty()) return ErrorAccessDenied;
    struct stat info {};
    if (fstatat(parent.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(info.st_mode) ? (info.st_mode & S_IWUSR) == 0 : !S_ISLNK(info.st_mode)) return ErrorAccessDenied;
        if (unlinkat(parent.get(), leaf.c_str(), 0) != 0 && errno != ENOENT) return WindowsCode(errno);
    }
    const int fd = openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return WindowsCode(errno);
    file.native = fd;
    return 0;
}

std::uint32_t CreateNew(const char* path, File& file) {
    thread_local std::string converted;
    const std::string& native = NativePath(path, converted);
    if (native.empty() || native.back() == '/') return ErrorPathNotFound;
    Folder parent;
    std::string leaf;
    if (const int error = OpenParent(native, parent, leaf); error != 0) return WalkFailureCode(error);
    if (leaf.empty()) return ErrorFileExists;
    const int fd = openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST ? ErrorFileExists : WindowsCode(errno);
    file.native = fd;
    return 0;
}

std::uint32_t ReadFile(File file, void* buffer, std::uint32_t count, std::uint32_t& transferred) {
    bool buffered = false;
    if (const int error = posix::ReadThroughReader(Fd(file), buffer, count, transferred, buffered); buffered) {
        return WindowsCode(error);
    }
    transferred = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (transferred < count) {
        const ssize_t n = read(Fd(file), out + transferred, count - transferred);
        if (n < 0) {
            if (errno == EINTR) continue;
            return WindowsCode(errno);
        }
        if (n == 0) break;
        transferred += static_cast<std::uint32_t>(n);
    }
    return 0;
}

std::uint32_t WriteFile(File file, const void* buffer, std::uint32_t count, std::uint32_t& transferred) {
    transferred = 0;
    const auto* in = static_cast<const unsigned char*>(buffer);
    while (transferred < count) {
        const ssize_t n = write(Fd(file), in + transferred, count - transferred);
        if (n < 0) {
            if (errno == EINTR) continue;
            return WindowsCode(errno);
        }
        if (n == 0) return ErrorDiskFull;
        transferred += static_cast<std::uint32_t>(n);
    }
    return 0;
}

std::uint32_t SeekFile(File file, std::uint32_t position) {
    if (posix::SeekReader(Fd(file), position)) return 0;
    if (lseek(Fd(file), static_cast<off_t>(position), SEEK_SET) < 0) return WindowsCode(errno);
    return 0;
}

std::uint32_t FileSize(File file, std::uint32_t& size) {
    struct stat info {};
    if (fstat(Fd(file), &info) != 0) return WindowsCode(errno);
    size = static_cast<std::uint32_t>(info.st_size);
    return 0;
}

void CloseFile(File& file) {
    if (file.IsOpen()) {
        posix::DetachReader(Fd(file));
        close(Fd(file));
    }
    file.native = -1;
}

std::uint32_t RemoveFile(const char* path) {
    thread_local std::string converted;
    const std::string& native = NativePath(path, converted);
    Folder parent;
    std::string leaf;
    if (const int error = OpenParent(native, parent, leaf); error != 0) return WalkFailureCode(error);
    struct stat info {};
    if (leaf.empty()) return ErrorAccessDenied;
    if (fstatat(parent.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return WindowsCode(errno);
    if (S_ISDIR(info.st_mode)) return ErrorAccessDenied;
    if (unlinkat(parent.get(), leaf.c_str(), 0) != 0) return WindowsCode(errno);
    return 0;
}

std::uint32_t MoveFileOver(const char* from, const char* to) {
    thread_local std::string convertedFrom;
    thread_local std::string convertedTo;
    const std::string& nativeFrom = NativePath(from, convertedFrom);
    const std::string& nativeTo = NativePath(to, convertedTo);
    Folder fromParent;
    Folder toParent;
    std::string fromLeaf;
    std::string toLeaf;
    if (const int error = OpenParent(nativeFrom, fromParent, fromLeaf); error != 0) return WalkFailureCode(error);
    // A file moved within its folder (a temporary file onto its final name): the folder reached
    // once serves both names.
    const std::size_t toLeafStart = LeafStart(nativeTo);
    const bool sameFolder =
        toLeafStart == LeafStart(nativeFrom) && nativeFrom.compare(0, toLeafStart, nativeTo, 0, toLeafStart) == 0;
    if (sameFolder) {
        const std::size_t toLeafEnd = nativeTo.find('/', toLeafStart);
        toLeaf.assign(nativeTo, toLeafStart,
                      (toLeafEnd == std::string::npos ? nativeTo.size() : toLeafEnd) - toLeafStart);
    } else if (const int error = OpenParent(nativeTo, toParent, toLeaf); error != 0) {
        return WalkFailureCode(error);
    }
    const int toFolder = sameFolder ? fromParent.get() : toParent.get();
    if (fromLeaf.empty() || toLeaf.empty()) return ErrorAccessDenied;
    struct stat info {};
    if (fstatat(toFolder, toLeaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISREG(info.st_mode) ? (info.st_mode & S_IWUSR) == 0 : !S_ISLNK(info.st_mode))) {
        return ErrorAccessDenied;
    }
    if (renameat(fromParent.get(), fromLeaf.c_str(), toFolder, toLeaf.c_str()) != 0) return WindowsCode(errno);
    return 0;
}

bool IsSameFile(File file, const char* path) {
    thread_local std::string converted;
    const std::string& native = NativePath(path, converted);
    Folder parent;
    std::string leaf;
    struct stat open {};
    struct stat named {};
    if (OpenParent(native, parent, leaf) != 0 || leaf.empty()) return false;
    // A file opened for reading has its identity noted already; it never changes while open.
    if (!posix::ReaderFileId(Fd(file), open.st_dev, open.st_ino) && fstat(Fd(file), &open) != 0) return false;
    if (fstatat(parent.get(), leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::uint32_t ChangeFolder(const char* path) {
    thread_local std::string converted;
    const std::string& native = NativePath(path, converted);
    if (native.empty()) return ErrorPathNotFound;
    Folder parent;
    std::string leaf;
    if (const int error = OpenParent(native, parent, leaf); error != 0) return WalkFailureCode(error);
    Folder folder;
    if (leaf.empty()) {
        folder.Reset(open("/", FolderOnly));
    } else {
        folder.Reset(openat(parent.get(), leaf.c_str(), FolderOnly));
    }
    if (folder.get() < 0) return WalkFailureCode(errno == ELOOP ? ENOTDIR : errno);
    if (fchdir(folder.get()) != 0) return WindowsCode(errno);
    return 0;
}

std::uint32_t MakeFolder(const char* path) {
    thread_local std::string converted;
    const std::string& native = NativePath(path, converted);
    if (native.empty()) return ErrorPathNotFound;
    Folder parent;
    std::string leaf;
    if (const int error = OpenParent(native, parent, leaf); error != 0) return WalkFailureCode(error);
    if (leaf.empty()) return ErrorAlreadyExists;  // the root
    if (mkdirat(parent.get(), leaf.c_str(), 0777) != 0) return WalkFailureCode(errno);
    return 0;
}

// A path that starts with '\' splits into an empty first token: it is rooted, as a drive prefix
// roots a path on Windows.
bool FirstTokenRoot(const char* token, char (&root)[4]) {
    if (token[0] != '\0') return false;
    root[0] = '\\';
    root[1] = '\0';
    return true;
}

bool IsDeviceName(std::string_view) { return false; }

// A symbolic link is reported as what it is, a reparse point, and not as the folder or file it
// may lead to: nothing is ever written through it.
std::uint32_t FileAttributes(const char* path) {
    thread_local std::string converted;
    const std::string& native = NativePath(path, converted);
    if (native.empty()) return InvalidFileAttributes;
    Folder parent;
    std::string leaf;
    if (OpenParent(native, parent, leaf) != 0) return InvalidFileAttributes;
    struct stat info {};
    const int found = leaf.empty() ? stat("/", &info) : fstatat(parent.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW);
    if (found != 0) return InvalidFileAttributes;
    if (S_ISLNK(info.st_mode)) return FileAttributeReparsePoint;
    std::uint32_t attributes = S_ISDIR(info.st_mode) ? FileAttributeDirectory : 0x20;  // ARCHIVE
    if ((info.st_mode & S_IWUSR) == 0) attributes |= FileAttributeReadOnly;
    return attributes;
}

// Only the read-only bit has a POSIX meaning: it takes away every write permission. A link is
// not changed, nor what it leads to.
std::uint32_t SetAttributes(const char* path, std::uint32_t attributes) {
    thread_local std::string converted;
    const std::string& native = NativePath(path, converted);
    Folder parent;
    std::string leaf;
    if (const int error = OpenParent(native, parent, leaf); error != 0) return WalkFailureCode(error);
    if (leaf.empty()) return ErrorAccessDenied;
    struct stat info {};
    if (fstatat(parent.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return WindowsCode(errno);
    if (S_ISLNK(info.st_mode)) return ErrorAccessDenied;
    mode_t mode = info.st_mode & 07777;
    if (attributes & FileAttributeReadOnly) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    // AT_SYMLINK_NOFOLLOW: a link put in the file's place meanwhile is refused, not followed.
    if (ChangeModeNoFollow(parent.get(), leaf.c_str(), mode) != 0) {
        return errno == EOPNOTSUPP ? ErrorAccessDenied : WindowsCode(errno);
    }
    return 0;
}

namespace {

// mktime looks at the time zone file on every call (a stat of /etc/localtime); the entries of an
// archive mostly share a few time stamps, so the latest conversion is kept, together with the TZ
// setting it was made under. (A time zone file replaced during a run is not seen.)
std::time_t LocalToSeconds(std::tm local) {
    static std::tm lastLocal{};
    static std::time_t lastSeconds = -1;
    static bool known = false;
    static bool lastZoneSet = false;
    static std::string lastZone;
    const char* zone = std::getenv("TZ");
    const bool sameZone = (zone != nullptr) == lastZoneSet && (zone == nullptr || lastZone == zone);
    const bool sameTime = local.tm_year == lastLocal.tm_year && local.tm_mon == lastLocal.tm_mon &&
                          local.tm_mday == lastLocal.tm_mday && local.tm_hour == lastLocal.tm_hour &&
                          local.tm_min == lastLocal.tm_min && local.tm_sec == lastLocal.tm_sec;
    if (known && sameZone && sameTime) return lastSeconds;
    lastLocal = local;
    lastZoneSet = zone != nullptr;
    lastZone = zone != nullptr ? zone : "";
    lastSeconds = std::mktime(&local);
    known = true;
    return lastSeconds;
}

}  // namespace

std::uint32_t SetLastWriteTime(File file, const LocalTime& time) {
    std::tm local{};
    local.tm_year = time.year - 1900;
    local.tm_mon = time.month - 1;
    local.tm_mday = time.day;
    local.tm_hour = time.hour;
    local.tm_min = time.minute;
    local.tm_sec = time.second;
    local.tm_isdst = -1;
    const std::time_t seconds = LocalToSeconds(local);
    if (seconds == static_cast<std::time_t>(-1)) return 87;  // ERROR_INVALID_PARAMETER
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    if (futimens(Fd(file), times) != 0) return WindowsCode(errno);
    return 0;
}

}  // namespace platform
