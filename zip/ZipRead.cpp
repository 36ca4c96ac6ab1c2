#include "zip/ZipRead.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "zip/entry_name.h"

namespace zip {
namespace {

// What refill mode keeps in the Buffer block behind the spare byte: the open archive, and how
// many of the buffer's bytes came from the file. The count falls below 64000 only when a refill
// read meets the end of the file; bytes behind it are left-overs and are never parsed.
struct RefillTail {
    platform::File archive;
    std::uint16_t loaded;
};

// The backward search for the end record reads blocks of this size.
constexpr std::uint32_t SearchBlockSize = 4096;

constexpr std::size_t TailOffset = RefillBufferLength + 1;

bool InRefillMode(const ZipDirCursor& cursor) { return cursor.BufferLength == RefillBufferLength; }

RefillTail TakeTail(const ZipDirCursor& cursor) {
    RefillTail tail;
    std::memcpy(&tail, cursor.Buffer.get() + TailOffset, sizeof tail);
    return tail;
}

void StoreTail(ZipDirCursor& cursor, const RefillTail& tail) {
    std::memcpy(cursor.Buffer.get() + TailOffset, &tail, sizeof tail);
}

// Bytes of the buffer that hold directory data read from the file.
std::uint32_t LoadedLength(const ZipDirCursor& cursor) {
    return InRefillMode(cursor) ? TakeTail(cursor).loaded : cursor.BufferLength;
}

bool HasSignature(const std::uint8_t* p, std::uint32_t signature) { return LoadLittle32(p) == signature; }

// Refill mode: the record at h does not fit in the rest of the buffer. The unparsed bytes move
// to the front and the file fills the buffer behind them. Returns false when the walk must end.
bool RefillDirectory(ZipDirCursor& cursor, std::uint32_t h) {
    RefillTail tail = TakeTail(cursor);
    const std::uint32_t kept = tail.loaded > h ? tail.loaded - h : 0;
    std::memmove(cursor.Buffer.get(), cursor.Buffer.get() + h, kept);
    std::uint32_t got = 0;
    const std::uint32_t error =
        platform::ReadFile(tail.archive, cursor.Buffer.get() + kept, RefillBufferLength - kept, got);
    if (error != 0 || kept + got < central::Size) return false;
    tail.loaded = static_cast<std::uint16_t>(kept + got);
    StoreTail(cursor, tail);
    cursor.Position = 0;
    return true;
}

// The end record nearest the end of the file: blocks of up to 4096 bytes read backwards,
// overlapping by 22 bytes so that a signature straddling two blocks is seen whole in the
// earlier one. A signature whose record would run past the end of a block is not looked for.
// Returns the directory start and the entry count through the references and the record's
// position, or -1 (with `error` set when a seek or a read failed).
std::int64_t FindEndRecord(platform::File archive, std::uint32_t fileSize, std::uint32_t& directoryStart,
                           std::uint16_t& entryCount, std::uint32_t& error) {
    std::uint32_t length = SearchBlockSize;
    std::uint32_t start = fileSize - SearchBlockSize;
    if (fileSize <= SearchBlockSize) {
        length = fileSize;
        start = 0;
    }
    std::vector<std::uint8_t> block(length + 1);
    for (;;) {
        std::uint32_t got = 0;
        if ((error = platform::SeekFile(archive, start)) != 0) return -1;
        if ((error = platform::ReadFile(archive, block.data(), length, got)) != 0 || got < length) return -1;
        if (length >= endrecord::Size) {
            for (std::uint32_t i = length - endrecord::Size + 1; i-- > 0;) {
                if (HasSignature(&block[i], EndRecordSignature)) {
                    directoryStart = LoadLittle32(&block[i + endrecord::DirectoryStart]);
                    entryCount = LoadLittle16(&block[i + endrecord::EntryCount]);
                    return static_cast<std::int64_t>(start) + i;
                }
            }
        }
        if (start == 0) return -1;
        const std::uint32_t step = length - endrecord::Size;
        start = start > step ? start - step : 0;
    }
}

// DirEntryParsed when an entry was parsed at Position, DirNoMoreEntries otherwise.
DirResult ParseZipEntry(ZipDirCursor& cursor) {
    std::uint32_t h = cursor.Position;
    if (InRefillMode(cursor)) {
        bool fits = h + central::Size <= RefillBufferLength;
        if (fits) {
            const std::uint8_t* header = cursor.Buffer.get() + h;
            const std::uint32_t record = central::Size + LoadLittle16(header + central::NameLength) +
                                         LoadLittle16(header + central::ExtraLength) +
                                         LoadLittle16(header + central::CommentLength);
            fits = h + record <= RefillBufferLength;
        }
        if (!fits) {
            if (!RefillDirectory(cursor, h)) return DirNoMoreEntries;
            h = 0;
        }
    }

    const std::uint32_t loaded = LoadedLength(cursor);
    const std::uint8_t* header = cursor.Buffer.get() + h;
    if (h + 4 <= loaded && HasSignature(header, EndRecordSignature)) return DirNoMoreEntries;
    if (h + central::Size > loaded) return DirNoMoreEntries;
    const std::uint32_t nameLength = LoadLittle16(header + central::NameLength);
    const std::uint32_t next = h + central::Size + nameLength + LoadLittle16(header + central::ExtraLength) +
                               LoadLittle16(header + central::CommentLength);
    if (next > loaded || !HasSignature(header, CentralHeaderSignature)) return DirNoMoreEntries;

    cursor.Flags = LoadLittle16(header + central::Flags);
    cursor.Method = LoadLittle16(header + central::Method);
    cursor.DateTime = LoadLittle32(header + central::DateTime);
    cursor.Crc = LoadLittle32(header + central::Crc);
    cursor.PackedSize = LoadLittle32(header + central::CompressedSize);
    cursor.Size = LoadLittle32(header + central::UncompressedSize);
    cursor.HeaderOffset = LoadLittle32(header + central::HeaderOffset);
    cursor.Attributes = header[central::HostSystem] == 0 ? header[central::ExternalAttributes] : 0;

    // The loaded bytes stay unchanged.
    DeliverEntryName(reinterpret_cast<const char*>(header + central::Size), nameLength, cursor.Name);

    cursor.Position = static_cast<std::uint16_t>(next);
    return DirEntryParsed;
}

// The 10 header bytes just read from an "MZ" file; Zip when a local header follows its image.
ArchiveProbe ProbeSelfExtractor(std::uint8_t (&header)[10], platform::File file, std::uint32_t& error) {
    // The MS-DOS image size from its header: pages of 512 bytes, the last one holding
    // "bytes on last page" bytes, or a full page when that field is 0.
    const std::int32_t pages = LoadLittle16(header + 4);
    const std::int32_t lastPageBytes = LoadLittle16(header + 2);
    const std::int32_t imageSize = lastPageBytes != 0 ? (pages - 1) * 512 + lastPageBytes : pages * 512;
    if (imageSize <= 0) return ArchiveProbe::NotZip;
    if ((error = platform::SeekFile(file, static_cast<std::uint32_t>(imageSize))) != 0) return ArchiveProbe::ReadFailed;
    std::uint32_t got = 0;
    if ((error = platform::ReadFile(file, header, sizeof header, got)) != 0) return ArchiveProbe::ReadFailed;
    if (got < 4) return ArchiveProbe::NotZip;
    if (HasSignature(header, LocalHeaderSignature)) return ArchiveProbe::Zip;
    // One byte of slack behind the image.
    return got >= 5 && HasSignature(header + 1, LocalHeaderSignature) ? ArchiveProbe::Zip : ArchiveProbe::NotZip;
}

}  // namespace

ZipDirCursor::~ZipDirCursor() { CloseZipDirectory(*this); }

DirResult OpenZipDirectory(const char* path, ZipDirCursor& cursor) {
    const auto readFailed = [&cursor](std::uint32_t error) {
        cursor.ReadError = error;
        return DirReadFailed;
    };
    cursor.ReadError = 0;
    platform::FileOwner archive;
    if (const std::uint32_t error = platform::OpenForReading(path, archive.get()); error != 0) {
        cursor.ReadError = error;
        return DirOpenFailed;
    }
    std::uint64_t wholeSize = 0;
    if (const std::uint32_t error = platform::FileSize(archive.get(), wholeSize); error != 0) return readFailed(error);
    if (wholeSize == 0) return DirUnusable;
    if (wholeSize > UINT32_MAX) return DirTooLarge;
    const auto fileSize = static_cast<std::uint32_t>(wholeSize);

    std::uint32_t directoryStart = 0;
    std::uint16_t entryCount = 0;
    std::uint32_t searchError = 0;
    const std::int64_t found = FindEndRecord(archive.get(), fileSize, directoryStart, entryCount, searchError);
    if (found < 0) return searchError != 0 ? readFailed(searchError) : DirUnusable;
    const auto endPosition = static_cast<std::uint32_t>(found);
    if (endPosition < central::Size) return DirNoRoomForEntries;

    // The span runs from the directory start through the end record's signature, so that the
    // signature closes the loaded bytes. A start behind the end record leaves nothing to read.
    if (directoryStart > endPosition) return DirUnusable;
    const std::uint32_t span = endPosition - directoryStart + 4;
    const bool refill = span >= RefillBufferLength;
    const std::uint16_t bufferLength = refill ? RefillBufferLength : static_cast<std::uint16_t>(span);

    const std::size_t blockSize = bufferLength + 1 + (refill ? sizeof(RefillTail) : 0);
    auto buffer = std::make_unique<std::uint8_t[]>(blockSize);
    std::uint32_t got = 0;
    if (const std::uint32_t error = platform::SeekFile(archive.get(), directoryStart); error != 0) {
        return readFailed(error);
    }
    if (const std::uint32_t error = platform::ReadFile(archive.get(), buffer.get(), bufferLength, got); error != 0) {
        return readFailed(error);
    }
    // A short read would leave bytes in the buffer that never came from the file.
    if (got < bufferLength) return DirUnusable;

    cursor.Buffer = std::move(buffer);
    cursor.BufferLength = bufferLength;
    cursor.DeclaredEntries = entryCount;
    cursor.Position = 0;
    if (refill) {
        StoreTail(cursor, RefillTail{archive.get(), RefillBufferLength});
        archive.get() = platform::File{};  // the cursor owns it now
    }

    const DirResult result = ParseZipEntry(cursor);
    if (result != DirEntryParsed) CloseZipDirectory(cursor);
    return result;
}

DirResult NextZipEntry(ZipDirCursor& cursor) {
    if (!cursor.Buffer) return DirNoRoomForEntries;
    const DirResult result = ParseZipEntry(cursor);
    if (result != DirEntryParsed) CloseZipDirectory(cursor);
    return result;
}

ArchiveSeen OpenArchive(const char* path, ZipDirCursor& cursor) {
    ArchiveSeen seen;
    switch (ProbeZipArchive(path, seen.readError)) {
    case ArchiveProbe::Zip: break;
    case ArchiveProbe::NotZip: seen.state = ArchiveState::NotZip; return seen;
    case ArchiveProbe::OpenFailed: seen.state = ArchiveState::CannotOpen; return seen;
    case ArchiveProbe::ReadFailed: seen.state = ArchiveState::CannotRead; return seen;
    }
    const DirResult result = OpenZipDirectory(path, cursor);
    switch (result) {
    case DirEntryParsed:
    case DirNoMoreEntries: seen.declaredEntries = cursor.DeclaredEntries; break;
    case DirUnusable: seen.state = ArchiveState::NoEndRecord; break;
    case DirNoRoomForEntries: seen.state = ArchiveState::NoRoomForDirectory; break;
    case DirTooLarge: seen.state = ArchiveState::TooLarge; break;
    case DirOpenFailed:
    case DirReadFailed:
        seen.state = result == DirOpenFailed ? ArchiveState::CannotOpen : ArchiveState::CannotRead;
        seen.readError = cursor.ReadError;
        break;
    }
    return seen;
}

void CloseZipDirectory(ZipDirCursor& cursor) {
    if (!cursor.Buffer) return;
    if (InRefillMode(cursor)) {
        RefillTail tail = TakeTail(cursor);
        platform::CloseFile(tail.archive);
    }
    cursor.Buffer.reset();
}

ArchiveProbe ProbeZipArchive(const char* path, std::uint32_t& error) {
    error = 0;
    if (std::strchr(path, '.') == nullptr) return ArchiveProbe::NotZip;
    // The working copy holds 259 characters; a longer path cannot name an archive here.
    char copy[MaxPathLength + 1];
    const std::size_t length = std::strlen(path);
    if (length > MaxPathLength) return ArchiveProbe::NotZip;
    std::memcpy(copy, path, length + 1);
    if (length > 0 && copy[length - 1] == '\\') copy[length - 1] = '\0';
    // A folder is no archive; the call leaves it the current folder.
    if (platform::ChangeFolder(copy) == 0) return ArchiveProbe::NotZip;

    platform::FileOwner file;
    if ((error = platform::OpenForReading(copy, file.get())) != 0) return ArchiveProbe::OpenFailed;
    std::uint8_t header[10] = {};
    std::uint32_t got = 0;
    if ((error = platform::ReadFile(file.get(), header, sizeof header, got)) != 0) return ArchiveProbe::ReadFailed;
    if (got == sizeof header && HasSignature(header, LocalHeaderSignature)) return ArchiveProbe::Zip;
    if (got > 2 && header[0] == 'M' && header[1] == 'Z') return ProbeSelfExtractor(header, file.get(), error);
    return ArchiveProbe::NotZip;
}

bool IsZipArchive(const char* path) {
    std::uint32_t error = 0;
    return ProbeZipArchive(path, error) == ArchiveProbe::Zip;
}

}  // namespace zip
