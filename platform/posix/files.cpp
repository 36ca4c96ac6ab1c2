// POSIX implementation of platform/files.h for the host build. Windows paths are mapped at this
// boundary: '\' becomes '/', and a path that starts with '\' is rooted, as a drive prefix roots
// it on Windows. errno values become the Windows codes the engine expects.
//
// Every operation that writes, removes, enters or inspects a path reaches its folder through
// no_follow_walk.h and follows no symbolic link on the way nor at its end. The folders reached
// last are kept open for the next operations in them (the kept folders): an entry's temporary
// file is made and moved onto its name without walking from the root again, and so are the next
// entries of those folders, in whatever order they come (time stamp and mode are set on the open
// descriptor). Callers hand over
// paths whose folders are real (the unpack tool resolves DEST before it starts). An existing file
// is replaced (unlinked, then created anew) rather than written into, so that a hard link to a
// file elsewhere is never rewritten. Only reading the archive follows links: the user named it.
//
// Threading: one thread at a time, as read_ahead.h says for the whole layer.
#include "platform/files.h"
#include "platform/posix/no_follow_walk.h"
#include "platform/posix/read_ahead.h"
#include "platform/posix/reading_files.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The path with '/' for '\\', in `into`: a string that lives on from call to call, so that no
// path costs an allocation once the string has grown to the paths' length.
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

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

using posix::OpenParentOf;
using posix::ParentFolder;
using posix::Walk;

// What a missing leaf (ENOENT) in a kept folder means to an operation: for one that makes,
// changes or removes a name it is a sign that the folder is gone, and the path is walked again;
// for one that only looks, a missing name is a common answer, and the path is walked again only
// when the folder turns out to be removed.
enum class WhenMissing { WalkAgain, WalkAgainIfRemoved };

// Runs `operation(at, failure)` on the folder of `path`. The operation sets `failure` to the errno
// of the call that decided a failed result. When that is ENOENT in a kept folder (see above),
// the path is walked again and the operation runs once more, so that a folder removed since it
// was reached gives the answer of a walk from the root. When the process ran out of descriptors
// (EMFILE, ENFILE), the kept folders are closed and the operation runs once more in a folder
// walked to for it alone.
template <typename Operation>
auto InFolderOf(const char* path, WhenMissing whenMissing, Operation operation) {
    ParentFolder at = OpenParentOf(path);
    int failure = 0;
    auto result = operation(at, failure);
    if (failure == ENOENT && at.known && (whenMissing == WhenMissing::WalkAgain || posix::FolderRemoved(at))) {
        at = OpenParentOf(path, Walk::Always);
        failure = 0;
        result = operation(at, failure);
    }
    if (OutOfDescriptors(failure) && posix::ForgetKeptFolders()) {
        at = OpenParentOf(path, Walk::Unkept);
        failure = 0;
        result = operation(at, failure);
    }
    return result;
}

// The code of a walk that could not reach the last level's folder.
std::uint32_t WalkFailureCode(int error) {
    return error == ENOENT || error == ENOTDIR ? ErrorPathNotFound : WindowsCode(error);
}

// True for a path that names no file: empty, or ending in a separator.
bool NamesNoFile(std::string_view path) { return path.empty() || posix::IsSeparator(path.back()); }

// Whether an existing name may be taken over by a new file: a link (never followed), or a
// regular file with write permission. A file without it is kept, as Windows keeps a read-only
// file; a folder, FIFO, device or socket is never replaced.
bool MayReplace(const struct stat& info) {
    return S_ISREG(info.st_mode) ? (info.st_mode & S_IWUSR) != 0 : S_ISLNK(info.st_mode);
}

}  // namespace

// O_NONBLOCK so that a FIFO does not wait for a writer before it is turned down; only a regular
// file is an archive (a FIFO, a device or a folder never is). A descriptor of the same file that
// was kept open past its close (reading_files.h) serves again while the path names that file.
std::uint32_t OpenForReading(const char* path, File& file) {
    static std::string converted;
    const std::string& native = NativePath(path, converted);
    if (posix::HasParked(path)) {
        struct stat now {};
        if (stat(native.c_str(), &now) == 0 && S_ISREG(now.st_mode)) {
            if (const int parked = posix::TakeParked(path, now); parked >= 0) {
                posix::AttachReader(parked, now);
                file.native = parked;
                return 0;
            }
        }
    }
    int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && OutOfDescriptors(errno) && posix::ForgetKeptFolders()) {
        fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) return OpenFailureCode(native, errno);
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return ErrorAccessDenied;  // Windows will not open a folder as a file either
    }
    fcntl(fd, F_SETFL, 0);  // of the flags F_SETFL changes, only O_NONBLOCK was set
    posix::AttachReader(fd, info);
    posix::NoteOpenedForReading(fd, path, info);
    file.native = fd;
    return 0;
}

// An existing regular file or link of that name is unlinked first and the file made anew with
// O_EXCL: a hard link is not written through, a link not followed, and a name that appears again
// in between makes the creation fail. A file without write permission is kept, as Windows keeps a
// read-only file; a folder, FIFO, device or socket is never replaced nor opened.
std::uint32_t CreateForWriting(const char* path, File& file) {
    if (NamesNoFile(path)) return ErrorPathNotFound;
    return InFolderOf(path, WhenMissing::WalkAgain, [&file](const ParentFolder& at, int& failure) -> std::uint32_t {
        if (at.error != 0) return WalkFailureCode(at.error);
        if (at.leaf.empty()) return ErrorAccessDenied;
        const int folder = at.folder.get();
        struct stat info {};
        if (fstatat(folder, at.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!MayReplace(info)) return ErrorAccessDenied;
            if (unlinkat(folder, at.leaf.c_str(), 0) != 0 && errno != ENOENT) return WindowsCode(errno);
        }
        const int fd = openat(folder, at.leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return WindowsCode(failure = errno);
        file.native = fd;
        return 0;
    });
}

std::uint32_t CreateNew(const char* path, File& file) {
    if (NamesNoFile(path)) return ErrorPathNotFound;
    return InFolderOf(path, WhenMissing::WalkAgain, [&file](const ParentFolder& at, int& failure) -> std::uint32_t {
        if (at.error != 0) return WalkFailureCode(at.error);
        if (at.leaf.empty()) return ErrorFileExists;
        const int fd =
            openat(at.folder.get(), at.leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return errno == EEXIST ? ErrorFileExists : WindowsCode(failure = errno);
        file.native = fd;
        return 0;
    });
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

std::uint32_t FileSize(File file, std::uint64_t& size) {
    struct stat info {};
    if (fstat(Fd(file), &info) != 0) return WindowsCode(errno);
    size = static_cast<std::uint64_t>(info.st_size);
    return 0;
}

void CloseFile(File& file) {
    if (file.IsOpen()) {
        posix::DetachReader(Fd(file));
        posix::CloseDescriptor(Fd(file));
        // With no archive open no extraction runs: no folder is kept open past it.
        if (!posix::AnyOpenForReading()) posix::ForgetKeptFolders();
    }
    file.native = -1;
}

std::uint32_t RemoveFile(const char* path) {
    return InFolderOf(path, WhenMissing::WalkAgain, [](const ParentFolder& at, int& failure) -> std::uint32_t {
        if (at.error != 0) return WalkFailureCode(at.error);
        if (at.leaf.empty()) return ErrorAccessDenied;
        struct stat info {};
        if (fstatat(at.folder.get(), at.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return WindowsCode(failure = errno);
        }
        if (S_ISDIR(info.st_mode)) return ErrorAccessDenied;
        if (unlinkat(at.folder.get(), at.leaf.c_str(), 0) != 0) return WindowsCode(failure = errno);
        return 0;
    });
}

namespace {

// renameat2's RENAME_NOREPLACE moves a file onto a free name in one call: the name is free, so
// there is nothing to check it for. 0, or the errno of the call (EEXIST when the name is taken;
// EINVAL or ENOSYS where the file system or the kernel has no such move).
int MoveOntoFreeName(int fromFolder, const char* fromLeaf, int toFolder, const char* toLeaf) {
#if defined(RENAME_NOREPLACE)
    if (renameat2(fromFolder, fromLeaf, toFolder, toLeaf, RENAME_NOREPLACE) == 0) return 0;
    return errno;
#else
    (void)fromFolder, (void)fromLeaf, (void)toFolder, (void)toLeaf;
    return ENOSYS;
#endif
}

// True when `info` describes the file that `file` has open.
bool IsOpenFile(File file, const struct stat& info) {
    if (!file.IsOpen()) return false;
    struct stat open {};
    // A file opened for reading has its identity noted already; it never changes while open.
    if (!posix::ReaderFileId(Fd(file), open.st_dev, open.st_ino) && fstat(Fd(file), &open) != 0) return false;
    return open.st_dev == info.st_dev && open.st_ino == info.st_ino;
}

// A name that is taken may be replaced only by what MayReplace allows, and never when it names
// the file `spare` has open. `code` is the result; the return value the errno of the move that
// failed, 0 when none did.
int MoveOver(int fromFolder, const char* fromLeaf, int toFolder, const char* toLeaf, File spare, std::uint32_t& code) {
    code = 0;
    if (MoveOntoFreeName(fromFolder, fromLeaf, toFolder, toLeaf) == 0) return 0;
    struct stat info {};
    if (fstatat(toFolder, toLeaf, &info, AT_SYMLINK_NOFOLLOW) == 0 && (!MayReplace(info) || IsOpenFile(spare, info))) {
        code = ErrorAccessDenied;
        return 0;
    }
    if (renameat(fromFolder, fromLeaf, toFolder, toLeaf) != 0) {
        const int error = errno;
        code = WindowsCode(error);
        return error;
    }
    return 0;
}

}  // namespace

std::uint32_t MoveFileOver(const char* from, const char* to, File spare) {
    // A file moved within its folder (a temporary file onto its final name): the folder reached
    // once serves both names, and the kept folders' paths mean what they meant before the move.
    if (posix::SameFolderPart(from, to)) {
        const std::string targetLeaf = posix::LeafOf(to);
        return InFolderOf(
            from, WhenMissing::WalkAgain, [&targetLeaf, spare](const ParentFolder& at, int& failure) -> std::uint32_t {
                if (at.error != 0) return WalkFailureCode(at.error);
                if (at.leaf.empty() || targetLeaf.empty()) return ErrorAccessDenied;
                std::uint32_t code = 0;
                failure = MoveOver(at.folder.get(), at.leaf.c_str(), at.folder.get(), targetLeaf.c_str(), spare, code);
                return code;
            });
    }
    // A move between folders might carry a folder on a kept folder's path with it.
    posix::ForgetKeptFolders();
    const ParentFolder source = OpenParentOf(from, Walk::Unkept);
    if (source.error != 0) return WalkFailureCode(source.error);
    const ParentFolder target = OpenParentOf(to, Walk::Unkept);
    if (target.error != 0) return WalkFailureCode(target.error);
    if (source.leaf.empty() || target.leaf.empty()) return ErrorAccessDenied;
    std::uint32_t code = 0;
    MoveOver(source.folder.get(), source.leaf.c_str(), target.folder.get(), target.leaf.c_str(), spare, code);
    return code;
}

std::uint32_t ChangeFolder(const char* path) {
    if (path[0] == '\0') return ErrorPathNotFound;
    return InFolderOf(path, WhenMissing::WalkAgainIfRemoved, [](const ParentFolder& at, int& failure) -> std::uint32_t {
        if (at.error != 0) return WalkFailureCode(at.error);
        posix::Folder folder;
        folder.Reset(at.leaf.empty() ? open("/", posix::FolderOnly)
                                     : openat(at.folder.get(), at.leaf.c_str(), posix::FolderOnly));
        if (folder.get() < 0) return WalkFailureCode((failure = errno) == ELOOP ? ENOTDIR : errno);
        if (fchdir(folder.get()) != 0) return WindowsCode(errno);
        return 0;
    });
}

// A made folder makes the kept folders forgotten: what the next path names is walked afresh.
std::uint32_t MakeFolder(const char* path) {
    if (path[0] == '\0') return ErrorPathNotFound;
    const std::uint32_t code =
        InFolderOf(path, WhenMissing::WalkAgain, [](const ParentFolder& at, int& failure) -> std::uint32_t {
            if (at.error != 0) return WalkFailureCode(at.error);
            if (at.leaf.empty()) return ErrorAlreadyExists;  // the root
            if (mkdirat(at.folder.get(), at.leaf.c_str(), 0777) != 0) return WalkFailureCode(failure = errno);
            return 0;
        });
    posix::ForgetKeptFolders();
    return code;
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
    if (path[0] == '\0') return InvalidFileAttributes;
    struct stat info {};
    const bool found = InFolderOf(path, WhenMissing::WalkAgainIfRemoved, [&info](const ParentFolder& at, int& failure) {
        if (at.error != 0) return false;
        if (at.leaf.empty()) return stat("/", &info) == 0;
        if (fstatat(at.folder.get(), at.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return true;
        failure = errno;
        return false;
    });
    if (!found) return InvalidFileAttributes;
    if (S_ISLNK(info.st_mode)) return FileAttributeReparsePoint;
    std::uint32_t attributes = S_ISDIR(info.st_mode) ? FileAttributeDirectory : 0x20;  // ARCHIVE
    if ((info.st_mode & S_IWUSR) == 0) attributes |= FileAttributeReadOnly;
    return attributes;
}

// Only the read-only bit has a POSIX meaning: it takes away every write permission. A mode that
// is already what the attributes ask for is left as it is.
std::uint32_t SetAttributes(File file, std::uint32_t attributes) {
    struct stat info {};
    if (fstat(Fd(file), &info) != 0) return WindowsCode(errno);
    mode_t mode = info.st_mode & 07777;
    if (attributes & FileAttributeReadOnly) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    if (mode == (info.st_mode & 07777)) return 0;
    return fchmod(Fd(file), mode) == 0 ? 0 : WindowsCode(errno);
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
