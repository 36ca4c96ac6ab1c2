#include "platform/posix/reading_files.h"

#include <string>
#include <unistd.h>
#include <vector>

namespace platform::posix {
namespace {

struct ReadingFile {
    int fd = -1;
    std::string path;
    struct stat info {};
    bool parked = false;
};

// Few files are open for reading at once (the engine's archive, the driver's, the directory
// reader's), so the list is searched in turn.
std::vector<ReadingFile> files;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool Unchanged(const struct stat& a, const struct stat& b) {
    return SameFile(a, b) && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
}

bool ReadByAnOpenDescriptor(const struct stat& info) {
    for (const ReadingFile& file : files) {
        if (!file.parked && SameFile(file.info, info)) return true;
    }
    return false;
}

// Closes the parked descriptors for which `shouldClose` is true.
template <typename Predicate>
void CloseParkedWhere(Predicate shouldClose) {
    for (std::size_t i = 0; i < files.size();) {
        if (files[i].parked && shouldClose(files[i])) {
            ::close(files[i].fd);
            files[i] = std::move(files.back());
            files.pop_back();
        } else {
            ++i;
        }
    }
}

}  // namespace

void NoteOpenedForReading(int fd, std::string_view path, const struct stat& info) {
    // A descriptor number closed behind the layer's back and handed out again.
    for (ReadingFile& file : files) {
        if (file.fd == fd) {
            file = {fd, std::string(path), info, false};
            return;
        }
    }
    files.push_back({fd, std::string(path), info, false});
}

bool HasParked(std::string_view path) {
    for (const ReadingFile& file : files) {
        if (file.parked && file.path == path) return true;
    }
    return false;
}

bool AnyOpenForReading() {
    for (const ReadingFile& file : files) {
        if (!file.parked) return true;
    }
    return false;
}

int TakeParked(std::string_view path, const struct stat& info) {
    for (ReadingFile& file : files) {
        if (file.parked && file.path == path && Unchanged(file.info, info)) {
            file.parked = false;
            return file.fd;
        }
    }
    return -1;
}

void CloseDescriptor(int fd) {
    std::size_t index = 0;
    while (index < files.size() && files[index].fd != fd) ++index;
    if (index == files.size()) {
        ::close(fd);
        return;
    }
    ReadingFile closed = std::move(files[index]);
    files[index] = std::move(files.back());
    files.pop_back();
    if (ReadByAnOpenDescriptor(closed.info)) {
        // One parked descriptor per path: an older one (of a file since changed) goes.
        CloseParkedWhere([&closed](const ReadingFile& file) { return file.path == closed.path; });
        closed.parked = true;
        files.push_back(std::move(closed));
        return;
    }
    ::close(fd);
    CloseParkedWhere([](const ReadingFile& file) { return !ReadByAnOpenDescriptor(file.info); });
}

}  // namespace platform::posix
