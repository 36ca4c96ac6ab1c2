// unpack: the command-line tool over the ZIP engine.
//
//   unpack list ARCHIVE          one line per entry: method, flags, compressed size, size, CRC-32,
//                                local-header offset, name (tab-separated)
//   unpack extract ARCHIVE DEST  the installer's driver into DEST; one line per entry: the name as
//                                the directory gives it, a tab, what became of it
//
// Exit status: 0 every entry extracted, 1 some entry failed, 2 the archive is unusable, 64 bad
// arguments.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/engine_path.h"
#include "zip/ZipRead.h"
#include "zip/unpack.h"
#include "zip/unzip/results.h"

#if !defined(_WIN32)
#include <unistd.h>

#include "platform/host_hooks.h"
#endif

namespace {

constexpr int ExitOk = 0;
constexpr int ExitEntryFailed = 1;
constexpr int ExitUnusable = 2;
constexpr int ExitUsage = 64;

// Every outcome's name, in one place.
std::string OutcomeName(zip::EntryOutcome outcome, zip::ExtractResult result) {
    switch (outcome) {
    case zip::EntryOutcome::Folder: return "Folder";
    case zip::EntryOutcome::SkippedUnsafeName: return "SkippedUnsafeName";
    case zip::EntryOutcome::Extracted: break;
    }
    switch (result) {
    case zip::ExtractOk: return "ExtractOk";
    case zip::ExtractCrcMismatch: return "ExtractCrcMismatch";
    case zip::ExtractWriteFailed: return "ExtractWriteFailed";
    case zip::ExtractReadFailed: return "ExtractReadFailed";
    case zip::ExtractBadArchive: return "ExtractBadArchive";
    case zip::ExtractAborted: return "ExtractAborted";
    case zip::ExtractUnsupported: return "ExtractUnsupported";
    case zip::ExtractEncrypted: return "ExtractEncrypted";
    case zip::ExtractBusy: return "ExtractBusy";
    }
    return "Result" + std::to_string(static_cast<int>(result));
}

// The engine works with absolute Windows paths ('\' separators): its folder walk moves the
// current folder, so a relative path would not stay valid from one entry to the next.
std::string EnginePath(const char* typed) {
    return platform::EnginePath(std::filesystem::absolute(std::filesystem::path(typed)).string());
}

int Usage() {
    std::fputs("usage: unpack list ARCHIVE\n"
               "       unpack extract ARCHIVE DEST\n",
               stderr);
    return ExitUsage;
}

// The directory reader's verdict: an archive that is not a ZIP archive, or whose directory
// cannot be opened, is unusable. `cursor` is left at the first entry when there is one.
bool OpenArchive(const std::string& archive, zip::ZipDirCursor& cursor, zip::DirResult& result) {
    if (!zip::IsZipArchive(archive.c_str())) return false;
    result = zip::OpenZipDirectory(archive.c_str(), cursor);
    return result == zip::DirEntryParsed || result == zip::DirNoMoreEntries;
}

int List(const std::string& archive) {
    zip::ZipDirCursor cursor{};
    zip::DirResult result = zip::DirEntryParsed;
    if (!OpenArchive(archive, cursor, result)) return ExitUnusable;
    while (result == zip::DirEntryParsed) {
        std::printf("%u\t0x%04x\t%u\t%u\t%08x\t%u\t%s\n", static_cast<unsigned>(cursor.Method),
                    static_cast<unsigned>(cursor.Flags), static_cast<unsigned>(cursor.PackedSize),
                    static_cast<unsigned>(cursor.Size), static_cast<unsigned>(cursor.Crc),
                    static_cast<unsigned>(cursor.HeaderOffset), cursor.Name);
        result = zip::NextZipEntry(cursor);
    }
    return ExitOk;
}

#if !defined(_WIN32)
// Host build: a progress line on a terminal for archives large enough to wait for. The engine
// sends its progress messages to a window; on the host, the message hook stands in for it.
constexpr std::uintmax_t ProgressArchiveSize = 16u << 20;
constexpr std::uint16_t ProgressWindow = 1;
constexpr std::int16_t ProgressTag = 1;

bool WantsProgress(const std::string& typedArchive) {
    std::error_code error;
    return isatty(STDERR_FILENO) && std::filesystem::file_size(typedArchive, error) >= ProgressArchiveSize;
}

void ShowProgress(const unsigned& entriesDone) {
    platform::hooks::sendCommand = [&entriesDone](std::uint16_t, std::uint32_t, std::uint16_t* percent) {
        std::fprintf(stderr, "\rentry %u: %3u %%", entriesDone + 1, static_cast<unsigned>(*percent));
    };
}
#endif

int Extract(const char* typedArchive, const char* typedDest) {
    const std::string archive = EnginePath(typedArchive);
    std::string dest = EnginePath(typedDest);
    if (dest.empty() || dest.back() != '\\') dest += '\\';

    bool usable;
    {
        zip::ZipDirCursor cursor{};
        zip::DirResult result = zip::DirEntryParsed;
        usable = OpenArchive(archive, cursor, result);
    }

    unsigned entriesDone = 0;
    bool allOk = true;
    const zip::EntryReport report = [&](const std::string& name, zip::EntryOutcome outcome, zip::ExtractResult result) {
        ++entriesDone;
        std::printf("%s\t%s\n", name.c_str(), OutcomeName(outcome, result).c_str());
        std::fflush(stdout);
        if (outcome == zip::EntryOutcome::SkippedUnsafeName || result != zip::ExtractOk) allOk = false;
    };

    std::uint16_t progressWindow = 0;
    std::int16_t progressTag = 0;
#if !defined(_WIN32)
    const bool progress = WantsProgress(typedArchive);
    if (progress) {
        ShowProgress(entriesDone);
        progressWindow = ProgressWindow;
        progressTag = ProgressTag;
    }
#endif
    zip::UnpackArchiveReporting(archive, dest, report, progressWindow, progressTag);
#if !defined(_WIN32)
    if (progress) {
        std::fputs("\r\033[K", stderr);
        platform::hooks::Reset();
    }
#endif
    if (!usable) return ExitUnusable;
    return allOk ? ExitOk : ExitEntryFailed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    try {
        if (command == "list" && argc == 3) return List(EnginePath(argv[2]));
        if (command == "extract" && argc == 4) return Extract(argv[2], argv[3]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "unpack: %s\n", error.what());
        return command == "list" ? ExitUnusable : ExitEntryFailed;
    }
    return Usage();
}
