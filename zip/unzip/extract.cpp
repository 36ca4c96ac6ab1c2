// ExtractEntry: one entry of an archive into one file, on the module-level ExtractionState.
#include "zip/unzip/extract.h"

#include <cstring>

#include "platform/files.h"
#include "platform/messages.h"
#include "zip/packdefs.h"
#include "zip/unzip/decoders.h"
#include "zip/unzip/entry_time.h"
#include "zip/unzip/folders.h"
#include "zip/unzip/streams.h"
#include "zip/unzip/temporary_name.h"

namespace zip {

namespace {

// Owns what one call allocates and opens once the busy flag is taken: whatever way the call
// ends, the window is freed and both files are closed. The busy flag itself is cleared only by a
// normal return, so that an exception leaves it to the stale-flag rule of the next call.
struct EntryResources {
    EntryResources() = default;
    EntryResources(const EntryResources&) = delete;
    EntryResources& operator=(const EntryResources&) = delete;
    ~EntryResources() {
        platform::CloseFile(State.ArchiveFile);
        platform::CloseFile(State.OutputFile);
        State.OutputWindow.reset();
        State.ReadingDescriptor = false;
    }
};

std::uint32_t InputUsed = 0;

ExtractResult Finish(ExtractResult result) {
    State.BusyFlag = false;
    return result;
}

// A nested call (from a message the pump dispatched, or from a progress receiver) finds the flag
// set and a recent pump time. A flag whose last pump lies more than 30 s back was left by an
// extraction that ended by an exception. The tick difference is taken modulo 2^32, so that it
// stays right across the tick count's wrap-around.
bool BusyElsewhere() {
    if (!State.BusyFlag) return false;
    if (State.LastPumpTime == 0) return true;
    if (platform::TickCount() - State.LastPumpTime <= StaleBusyMilliseconds) return true;
    State.BusyFlag = false;
    return false;
}

// The progress message of ExtractEntry itself, also told to the progress listener: lParam points
// at LastPercent, into which the receiver may store 0xFFFF.
void SendPercent() {
    if (State.ProgressListener) State.ProgressListener(static_cast<std::uint16_t>(State.LastPercent));
    if (State.ProgressWindow == 0) return;
    platform::SendProgressCommand(State.ProgressWindow, State.ProgressTag,
                                  reinterpret_cast<std::uint16_t*>(&State.LastPercent));
}

ExtractResult RunDecoder(std::uint16_t method) {
    switch (method) {
    case MethodStored: return CopyStored();
    case MethodShrunk: return Unshrink();
    case MethodReducedFirst:
    case 3:
    case 4:
    case MethodReducedLast: return Unreduce(method);
    case MethodImploded: return Explode();
    case MethodDeflated: return Inflate();
    default: return ExtractUnsupported;  // a method >= 32 whose number modulo 32 passed the mask
    }
}

std::uint32_t ReadDescriptorWord() {
    NeedBits(16);
    std::uint32_t word = State.BitBuffer & 0xFFFF;
    DropBits(16);
    NeedBits(16);
    word |= (State.BitBuffer & 0xFFFF) << 16;
    DropBits(16);
    return word;
}

// The data descriptor behind the compressed data (local flag bit 3). The stored copy read the
// file directly, so the bit reader starts afresh at the file position behind the stored bytes;
// every other decoder leaves the bit reader behind the last bit of its data, and the descriptor
// begins at the next byte boundary.
//
// Format notes: the application note makes the descriptor's signature 50 4B 07 08 optional, so
// when the first four bytes are not the signature they are already the CRC-32. The descriptor
// is read whole even where it lies past the read limit of RefillInput (compressed size + 2):
// otherwise a descriptor that straddles an input block would be taken partly from filler.
std::uint32_t ReadDescriptorCrc(std::uint16_t method) {
    if (method == MethodStored) {
        State.InputPos = 0;
        State.InputLast = -1;
        State.OutputPos = 0;
        State.BitCount = 0;
        State.BitBuffer = 0;
    } else {
        DropBits(static_cast<std::uint8_t>(State.BitCount % 8));
    }
    State.ReadingDescriptor = true;
    const std::uint32_t first = ReadDescriptorWord();
    const std::uint32_t crc = first == DescriptorSignature ? ReadDescriptorWord() : first;
    State.ReadingDescriptor = false;
    return crc;
}

// The fields of the local header that extraction uses.
struct LocalHeader {
    std::uint32_t DataStart = 0;  // absolute position of the compressed data
    std::uint32_t DosDateTime = 0;
    std::uint16_t Method = 0;
    std::uint16_t Flags = 0;
    std::int32_t CompressedSize = 0;  // both sizes UnknownSizeMark when deferred
    std::int32_t UncompressedSize = 0;
    std::uint32_t Crc = 0;  // 0 when deferred: the descriptor's CRC replaces it
};

// Reads the local header's 30 fixed bytes into the input buffer and takes its fields. False when
// it cannot be read or has no local header signature.
bool ReadLocalHeader(std::int32_t headerOffset, LocalHeader& local) {
    std::uint8_t* header = State.InputBuffer.data();
    std::uint32_t got = 0;
    if (platform::SeekFile(State.ArchiveFile, static_cast<std::uint32_t>(headerOffset)) != 0 ||
        platform::ReadFile(State.ArchiveFile, header, local::Size, got) != 0 || got < local::Size ||
        LoadLittle32(header) != LocalHeaderSignature) {
        return false;
    }
    local.DataStart = static_cast<std::uint32_t>(headerOffset) + local::Size +
                      LoadLittle16(header + local::NameLength) + LoadLittle16(header + local::ExtraLength);
    local.DosDateTime = LoadLittle32(header + local::DateTime);
    local.Method = LoadLittle16(header + local::Method);
    local.CompressedSize = static_cast<std::int32_t>(LoadLittle32(header + local::CompressedSize));
    local.UncompressedSize = static_cast<std::int32_t>(LoadLittle32(header + local::UncompressedSize));
    local.Crc = LoadLittle32(header + local::Crc);
    local.Flags = LoadLittle16(header + local::Flags);

    // Sizes deferred to the data descriptor. A stored entry cannot defer them: it has no end
    // marker of its own, so its local sizes are taken as they are.
    if ((local.Flags & FlagDataDescriptor) && local.Method != MethodStored && local.CompressedSize == 0) {
        local.CompressedSize = UnknownSizeMark;
        local.UncompressedSize = UnknownSizeMark;
        local.Crc = 0;
    }
    return true;
}

// The output name: `outputPath` with a '\' appended for a folder (attribute bit 0x10). False
// when it does not fit the 259-character buffer.
bool MakeOutputName(const char* outputPath, std::uint16_t attributes, char (&outputName)[MaxPathLength + 1],
                    std::size_t& length) {
    length = std::strlen(outputPath);
    const bool appendSeparator =
        (attributes & platform::FileAttributeDirectory) && length > 0 && outputPath[length - 1] != '\\';
    if (length + (appendSeparator ? 1 : 0) > MaxPathLength) return false;
    std::memcpy(outputName, outputPath, length + 1);
    if (appendSeparator) {
        outputName[length++] = '\\';
        outputName[length] = '\0';
    }
    return true;
}

// A folder entry: the walk makes the missing levels. It has succeeded only when a folder stands
// at the path afterwards: not a file, not a link, not nothing (a level that could not be made).
ExtractResult MakeFolderEntry(const char* outputName, std::size_t length) {
    char walkPath[MaxPathLength + 1];
    std::memcpy(walkPath, outputName, length + 1);
    WalkFolders(walkPath);
    return IsRealFolder(outputName) ? ExtractOk : ExtractWriteFailed;
}

// Creates the entry's temporary file (a name nothing holds yet) into State.OutputFile, or takes
// the one the receiver made ahead; where its folder is missing, walks the output path and makes
// the missing levels first, once. 0, or the error of the last creation tried.
std::uint32_t CreateTemporary(const char* outputName, std::size_t length, StagedFiles* staged,
                              char (&temporary)[MaxPathLength + 1]) {
    if (staged != nullptr && staged->take && staged->take(outputName, temporary, State.OutputFile)) return 0;
    bool walked = false;
    std::uint32_t error = platform::ErrorFileExists;
    const auto taken = [&](const char* name) {
        error = platform::CreateNew(name, State.OutputFile);
        if (error == platform::ErrorPathNotFound && !walked) {
            walked = true;
            // The walk splits its own copy in place.
            char walkPath[MaxPathLength + 1];
            std::memcpy(walkPath, outputName, length + 1);
            WalkFolders(walkPath);
            error = platform::CreateNew(name, State.OutputFile);
        }
        return NameIsHeld(error);
    };
    // A file moved over its name at once frees its temporary name for the next entry; staged
    // files keep theirs, so the numbers go on across the run and the next one is free at once.
    std::uint32_t firstOfItsOwn = 0;
    FindTemporaryName(outputName, staged != nullptr ? staged->nextNumber : firstOfItsOwn, temporary, taken);
    return error;
}

// Ends a failed entry: its temporary file is closed and goes, and a failure to remove it is not
// looked at (it must not end the run: the next entries are still to be tried).
ExtractResult Discard(const char* temporary, ExtractResult result) {
    platform::CloseFile(State.OutputFile);
    platform::RemoveFile(temporary);
    return Finish(result);
}

// The extraction itself; `writeError` is set only behind an ExtractWriteFailed.
ExtractResult Extract(const char* archivePath, const char* outputPath, std::uint16_t attributes,
                      std::int32_t headerOffset, std::uint16_t progressWindow, std::int16_t progressTag,
                      std::uint32_t declaredSize, StagedFiles* staged, std::uint32_t& writeError) {
    State.AbortFlag = false;
    InputUsed = 0;
    if (BusyElsewhere()) return ExtractBusy;

    State.BusyFlag = true;
    EntryResources resources;
    // Not zero-filled: the decoders that read history before the entry's first byte zero it.
    State.OutputWindow = std::make_unique_for_overwrite<std::uint8_t[]>(WindowSize);

    if (platform::OpenForReading(archivePath, State.ArchiveFile) != 0) return Finish(ExtractReadFailed);
    LocalHeader local;
    if (!ReadLocalHeader(headerOffset, local)) return Finish(ExtractBadArchive);
    if ((SupportedMethodMask & (1u << (local.Method % 32))) == 0) return Finish(ExtractUnsupported);
    if (local.Flags & FlagEncrypted) return Finish(ExtractEncrypted);
    platform::SeekFile(State.ArchiveFile, local.DataStart);  // a failure shows as a short read later

    char outputName[MaxPathLength + 1];
    std::size_t length = 0;
    if (!MakeOutputName(outputPath, attributes, outputName, length)) return Finish(ExtractWriteFailed);
    if (length > 0 && outputName[length - 1] == '\\') return Finish(MakeFolderEntry(outputName, length));

    char temporary[MaxPathLength + 1];
    if (const std::uint32_t error = CreateTemporary(outputName, length, staged, temporary); error != 0) {
        writeError = error;
        return Finish(ExtractWriteFailed);
    }

    // The files stay where EntryResources closes them.
    const std::uint64_t limit = declaredSize == UnknownDeclaredSize ? NoOutputLimit : declaredSize;
    BeginEntry({State.ArchiveFile, State.OutputFile, local.CompressedSize, local.UncompressedSize, local.Flags,
                progressWindow, progressTag, limit});
    // No input byte is taken yet; the stored copy reads the file directly and leaves these so.
    State.InputPos = 0;
    State.InputLast = -1;
    State.BitCount = 0;
    PumpMessages();
    SendPercent();  // 0 %; the receiver's answer is not looked at

    ExtractResult result = RunDecoder(local.Method);
    // Output past the declared size: the archive lies about the entry (or is a bomb).
    if (State.OutputOverLimit) result = ExtractBadArchive;
    std::uint32_t expectedCrc = local.Crc;
    if (result == ExtractOk && (State.EntryFlags & FlagDataDescriptor)) expectedCrc = ReadDescriptorCrc(local.Method);
    State.RunningCrc ^= 0xFFFFFFFF;
    InputUsed = InputConsumed();

    // The output stays open until its attributes are set: the time stamp, the attributes and the
    // checks in between all work on the open file, and no name is looked up again before the move.
    SetEntryTime(State.OutputFile, local.DosDateTime);

    if (result != ExtractOk) {
        if (result == ExtractWriteFailed) writeError = State.OutputError;
        return Discard(temporary, result);
    }
    if (expectedCrc != State.RunningCrc) return Discard(temporary, ExtractCrcMismatch);
    State.LastPercent = 100;
    SendPercent();
    if (State.LastPercent == -1) return Discard(temporary, ExtractAborted);  // the receiver stored 0xFFFF
    SetEntryAttributes(State.OutputFile, attributes);
    if (staged != nullptr) {
        // Handed over open, so that the receiver can write it through to the disk without opening
        // it again by name; the handle is the receiver's, so EntryResources has none to close.
        const platform::File output = State.OutputFile;
        State.OutputFile = {};
        staged->receive(temporary, outputName, output);
        return Finish(ExtractOk);
    }
    platform::CloseFile(State.OutputFile);
    // The archive is still open here: an entry named like it (an archive inside the target, or a
    // hard link of it) must not replace it under the entries still to come, and the move refuses
    // to replace the file it has open.
    if (const std::uint32_t moveError = platform::MoveFileOver(temporary, outputName, State.ArchiveFile);
        moveError != 0) {
        writeError = moveError;
        return Discard(temporary, ExtractWriteFailed);
    }
    return Finish(ExtractOk);
}

}  // namespace

std::uint32_t LastEntryInputUsed() { return InputUsed; }

EntryExtraction ExtractEntryReporting(const char* archivePath, const char* outputPath, std::uint16_t attributes,
                                      std::int32_t headerOffset, std::uint16_t progressWindow, std::int16_t progressTag,
                                      std::uint32_t declaredSize, StagedFiles* staged) {
    EntryExtraction extraction;
    extraction.result = Extract(archivePath, outputPath, attributes, headerOffset, progressWindow, progressTag,
                                declaredSize, staged, extraction.writeError);
    return extraction;
}

ExtractResult ExtractEntry(const char* archivePath, const char* outputPath, std::uint16_t attributes,
                           std::int32_t headerOffset, std::uint16_t progressWindow, std::int16_t progressTag,
                           std::uint32_t declaredSize) {
    return ExtractEntryReporting(archivePath, outputPath, attributes, headerOffset, progressWindow, progressTag,
                                 declaredSize, nullptr)
        .result;
}

}  // namespace zip
