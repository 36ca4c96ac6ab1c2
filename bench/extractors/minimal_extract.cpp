// The minimal extractor's archive walk; see minimal_extract.h. Every field is read through
// bounds-checked helpers: a damaged archive makes it fail with a message, never read outside
// the mapping.
#include "bench/extractors/minimal_extract.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace bench {
namespace {

// Signatures are written as U32 reads them, low byte first: 0x04034B50 is the bytes 50 4B 03 04,
// "PK" then 3 and 4.
constexpr std::uint32_t LocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t CentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t EndRecordSignature = 0x06054B50;
// These sizes cover the fixed part of each record; names, extra fields and comments follow it.
constexpr std::size_t LocalHeaderSize = 30;
constexpr std::size_t CentralHeaderSize = 46;
constexpr std::size_t EndRecordSize = 22;

// Owns one descriptor and closes it once, hence no copying. A negative value means the open
// failed, which callers test through fd.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int value) : fd(value) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// A failed mmap leaves data null, and ExtractArchive tests that before its first read. Names and
// stored content point into the mapping, so it must outlive the walk.
struct Mapping {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    Mapping(int fd, std::size_t length) : size(length) {
        void* at = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (at != MAP_FAILED) data = static_cast<const std::uint8_t*>(at);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (data) ::munmap(const_cast<std::uint8_t*>(data), size);
    }
};

// The archive's bytes with little-endian reads that refuse to leave them.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    // Testing `at` first keeps size - at from wrapping. With size 100, at 90 and count 20, the
    // second test is 20 <= 10 and fails, with no sum that could overflow.
    bool Has(std::size_t at, std::size_t count) const { return at <= size && count <= size - at; }
    // U16 and U32 do no check of their own: the caller first proves the range, with Has or by
    // where the offset came from.
    std::uint16_t U16(std::size_t at) const { return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8); }
    std::uint32_t U32(std::size_t at) const { return U16(at) | static_cast<std::uint32_t>(U16(at + 2)) << 16; }
};

// The end of central directory record: searched backwards over the largest comment.
bool FindEndRecord(const Bytes& archive, std::size_t& at) {
    if (archive.size < EndRecordSize) return false;
    const std::size_t last = archive.size - EndRecordSize;
    // The comment's length is a 16-bit field, so the record starts at most 65535 bytes before the
    // last possible place. For 100000 bytes, last is 99978 and first is 34443.
    const std::size_t first = last > 0xFFFF ? last - 0xFFFF : 0;
    // The comparison comes before the decrement, so the body sees last down to first inclusive,
    // and the unsigned index also stops correctly when first is 0. The match nearest the end wins.
    for (std::size_t probe = last + 1; probe-- > first;) {
        if (archive.U32(probe) == EndRecordSignature) {
            at = probe;
            return true;
        }
    }
    return false;
}

// Names that would leave the destination, or that no file system here takes, are refused.
bool SafeName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    // Whole components are compared: "a/../b" is refused, "a..b" passes. At start == size the last
    // component is empty, as after a trailing slash.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// mkdir -p; the last folder made is remembered, since entries of one folder come together.
bool MakeFolders(const std::string& path, std::string& lastMade) {
    if (path == lastMade) return true;
    // Searching from index 1 skips a leading slash, so no empty prefix is made: "/tmp/a" gives
    // "/tmp", then "/tmp/a". The round without a slash takes the whole path and ends the loop.
    for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    lastMade = path;
    return true;
}

// MS-DOS date and time, read as local time (as the ZIP application note leaves it).
void SetTimeStamp(int fd, std::uint16_t dosTime, std::uint16_t dosDate) {
    std::tm local{};
    // DOS years count from 1980 and tm_year from 1900, hence 80; DOS months start at 1 and tm_mon
    // at 0. Date 0x5821 gives 44 + 80 = 124, month 0, day 1: 1 January 2024.
    local.tm_year = (dosDate >> 9) + 80;
    local.tm_mon = ((dosDate >> 5) & 15) - 1;
    local.tm_mday = dosDate & 31;
    local.tm_hour = dosTime >> 11;
    local.tm_min = (dosTime >> 5) & 63;
    // Seconds are stored in units of two to fit five bits.
    local.tm_sec = (dosTime & 31) * 2;
    // A negative value lets mktime work out whether daylight saving time applied.
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::futimens(fd, times);
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. A
        // return of 0 counts as failure, which prevents an endless loop.
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote <= 0) return false;
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

struct OutputBuffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    // Never a null buffer, even for an empty entry: zlib refuses a null output pointer.
    std::uint8_t* Reserve(std::size_t wanted) {
        wanted = std::max<std::size_t>(wanted, 1);
        if (wanted > size) {
            // Growing drops the old contents, and any pointer from an earlier Reserve with them.
            // The new bytes are uninitialised, so the decoder must fill what is later read.
            bytes = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
            size = wanted;
        }
        return bytes.get();
    }
};

}  // namespace

// Damage to the archive's own structure ends the run with 2, while a bad entry is counted in
// `failed` and the walk goes on.
int ExtractArchive(const char* archivePath, const char* dest, InflateWhole inflate, Crc32 crc32) {
    const FileDescriptor archiveFile(::open(archivePath, O_RDONLY));
    struct stat info{};
    if (archiveFile.fd < 0 || ::fstat(archiveFile.fd, &info) != 0 || info.st_size <= 0) {
        std::fprintf(stderr, "%s: cannot open or empty\n", archivePath);
        return 2;
    }
    const Mapping mapping(archiveFile.fd, static_cast<std::size_t>(info.st_size));
    const Bytes archive{mapping.data, mapping.size};
    std::size_t end = 0;
    if (!mapping.data || !FindEndRecord(archive, end)) {
        std::fprintf(stderr, "%s: no end of central directory record\n", archivePath);
        return 2;
    }
    const std::size_t entries = archive.U16(end + 10);
    std::size_t at = archive.U32(end + 16);
    // The second test also keeps the directory from running into the end record.
    if (!archive.Has(at, archive.U32(end + 12)) || at + archive.U32(end + 12) > end) {
        std::fprintf(stderr, "%s: central directory outside the archive\n", archivePath);
        return 2;
    }

    std::string root(dest);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string lastFolder;
    if (!MakeFolders(root, lastFolder)) {
        std::fprintf(stderr, "%s: cannot make the folder\n", dest);
        return 1;
    }
    OutputBuffer buffer;
    int failed = 0;
    for (std::size_t entry = 0; entry < entries; ++entry) {
        // Only the fixed header and the name are checked here. Extra field and comment lengths
        // merely move `at`, and the next round's check catches one that went too far.
        if (!archive.Has(at, CentralHeaderSize) || archive.U32(at) != CentralHeaderSignature ||
            !archive.Has(at + CentralHeaderSize, archive.U16(at + 28))) {
            std::fprintf(stderr, "%s: damaged central directory\n", archivePath);
            return 2;
        }
        const std::uint16_t flags = archive.U16(at + 8), method = archive.U16(at + 10);
        const std::uint16_t dosTime = archive.U16(at + 12), dosDate = archive.U16(at + 14);
        const std::uint32_t crc = archive.U32(at + 16);
        // Sizes and CRC come from the central directory, because a local header may hold zeros
        // when the archive was written as a stream.
        const std::size_t packed = archive.U32(at + 20), size = archive.U32(at + 24);
        const std::size_t local = archive.U32(at + 42);
        const std::string_view name(reinterpret_cast<const char*>(archive.data + at + CentralHeaderSize),
                                    archive.U16(at + 28));
        // Advancing before the entry is judged lets each `continue` below move on to the next
        // header.
        at += CentralHeaderSize + archive.U16(at + 28) + archive.U16(at + 30) + archive.U16(at + 32);

        if (!SafeName(name)) {
            std::fprintf(stderr, "%.*s: unsafe name, skipped\n", static_cast<int>(name.size()), name.data());
            ++failed;
            continue;
        }
        const std::string path = root + "/" + std::string(name);
        if (name.back() == '/') {
            std::string folder = path;
            folder.pop_back();
            if (!MakeFolders(folder, lastFolder)) ++failed;
            continue;
        }
        if (!archive.Has(local, LocalHeaderSize) || archive.U32(local) != LocalHeaderSignature) {
            std::fprintf(stderr, "%s: bad local header\n", path.c_str());
            ++failed;
            continue;
        }
        // The local header's own lengths are used, since its extra field may differ in length from
        // the central one.
        const std::size_t start = local + LocalHeaderSize + archive.U16(local + 26) + archive.U16(local + 28);
        // Bit 0 of the flags marks encryption; methods 0 and 8 are stored and Deflate. A stored
        // entry needs equal sizes because the CRC and the write read `size` bytes, while only
        // `packed` was checked against the archive.
        if (!archive.Has(start, packed) || (flags & 1) != 0 || (method != 0 && method != 8) ||
            (method == 0 && packed != size)) {
            std::fprintf(stderr, "%s: damaged, encrypted or of another method\n", path.c_str());
            ++failed;
            continue;
        }
        // The path contains root + "/", so a slash is always found.
        const std::size_t slash = path.rfind('/');
        if (!MakeFolders(path.substr(0, slash), lastFolder)) {
            std::fprintf(stderr, "%s: cannot make its folder\n", path.c_str());
            ++failed;
            continue;
        }

        const std::uint8_t* content = archive.data + start;
        if (method == 8) {
            std::uint8_t* out = buffer.Reserve(size);
            if (!inflate(content, packed, out, size)) {
                std::fprintf(stderr, "%s: bad Deflate data\n", path.c_str());
                ++failed;
                continue;
            }
            content = out;
        }
        // The check comes before the open, so a corrupt entry does not truncate a file already at
        // that path.
        if (crc32(0, content, size) != crc) {
            std::fprintf(stderr, "%s: CRC mismatch\n", path.c_str());
            ++failed;
            continue;
        }
        const FileDescriptor out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        if (out.fd < 0 || !WriteAll(out.fd, content, size)) {
            std::fprintf(stderr, "%s: cannot write\n", path.c_str());
            // A file that was opened but not fully written is removed.
            if (out.fd >= 0) ::unlink(path.c_str());
            ++failed;
            continue;
        }
        // The stamp is set after the last write, which would otherwise change the modification
        // time again.
        SetTimeStamp(out.fd, dosTime, dosDate);
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace bench
