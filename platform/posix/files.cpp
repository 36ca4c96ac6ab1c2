// POSIX implementation of platform/files.h for the host build. Windows paths are mapped at this
// boundary: '\' becomes '/', and a path that starts with '\' is rooted, as a drive prefix roots
// it on Windows. errno values become the Windows codes the engine expects.
#include "platform/files.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string NativePath(const char* path) {
    std::string native(path);
    for (char& c : native) {
        if (c == '\\') c = '/';
    }
    return native;
}

std::uint32_t WindowsCode(int error) {
    switch (error) {
    case 0: return 0;
    case ENOENT: return ErrorFileNotFound;
    case ENOTDIR: return ErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ErrorAccessDenied;
    case EBADF: return ErrorInvalidHandle;
    case ENOSPC: return ErrorDiskFull;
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

}  // namespace

std::uint32_t OpenForReading(const char* path, File& file) {
    const std::string native = NativePath(path);
    const int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return OpenFailureCode(native, errno);
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        return ErrorAccessDenied;  // Windows will not open a folder as a file either
    }
    file.native = fd;
    return 0;
}

std::uint32_t CreateForWriting(const char* path, File& file) {
    const std::string native = NativePath(path);
    if (native.empty()) return ErrorPathNotFound;
    if (native.back() == '/') return ErrorPathNotFound;
    const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return OpenFailureCode(native, errno);
    file.native = fd;
    return 0;
}

std::uint32_t ReadFile(File file, void* buffer, std::uint32_t count, std::uint32_t& transferred) {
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
    if (file.IsOpen()) close(Fd(file));
    file.native = -1;
}

std::uint32_t RemoveFile(const char* path) {
    const std::string native = NativePath(path);
    struct stat info {};
    if (lstat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return ErrorAccessDenied;
    if (unlink(native.c_str()) != 0) return OpenFailureCode(native, errno);
    return 0;
}

std::uint32_t ChangeFolder(const char* path) {
    const std::string native = NativePath(path);
    if (native.empty()) return ErrorPathNotFound;
    if (chdir(native.c_str()) != 0) return errno == ENOENT ? ErrorPathNotFound : WindowsCode(errno);
    return 0;
}

std::uint32_t MakeFolder(const char* path) {
    const std::string native = NativePath(path);
    if (native.empty()) return ErrorPathNotFound;
    if (mkdir(native.c_str(), 0777) != 0) return errno == ENOENT ? ErrorPathNotFound : WindowsCode(errno);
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

std::uint32_t FileAttributes(const char* path) {
    const std::string native = NativePath(path);
    struct stat info {};
    if (native.empty() || stat(native.c_str(), &info) != 0) return InvalidFileAttributes;
    std::uint32_t attributes = S_ISDIR(info.st_mode) ? FileAttributeDirectory : 0x20;  // ARCHIVE
    if ((info.st_mode & S_IWUSR) == 0) attributes |= FileAttributeReadOnly;
    return attributes;
}

// Only the read-only bit has a POSIX meaning: it takes away every write permission.
std::uint32_t SetAttributes(const char* path, std::uint32_t attributes) {
    const std::string native = NativePath(path);
    struct stat info {};
    if (stat(native.c_str(), &info) != 0) return OpenFailureCode(native, errno);
    mode_t mode = info.st_mode & 07777;
    if (attributes & FileAttributeReadOnly) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    if (chmod(native.c_str(), mode) != 0) return WindowsCode(errno);
    return 0;
}

std::uint32_t SetLastWriteTime(File file, const LocalTime& time) {
    std::tm local{};
    local.tm_year = time.year - 1900;
    local.tm_mon = time.month - 1;
    local.tm_mday = time.day;
    local.tm_hour = time.hour;
    local.tm_min = time.minute;
    local.tm_sec = time.second;
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1)) return 87;  // ERROR_INVALID_PARAMETER
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    if (futimens(Fd(file), times) != 0) return WindowsCode(errno);
    return 0;
}

}  // namespace platform
