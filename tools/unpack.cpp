// unpack: the command-line tool over the ZIP engine.
//
//   unpack list ARCHIVE          one line per entry: method, flags, compressed size, size, CRC-32,
//                                local-header offset, name (tab-separated)
//   unpack extract ARCHIVE DEST  the installer's driver into DEST; one line per entry: the name as
//                                the directory gives it, a tab, what became of it
//   unpack --help                the usage, on stdout
//
// Exit status: 0 every entry extracted, 1 some entry failed or DEST cannot be made, 2 the archive
// is unusable, 64 bad arguments. Why an archive or DEST cannot be used is one line on stderr.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/io_error.h"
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

constexpr char UsageText[] =
    "usage: unpack list ARCHIVE\n"
    "       unpack extract ARCHIVE DEST\n"
    "       unpack --help\n"
    "\n"
    "  list     one line per entry, tab-separated: method, flags (hex), compressed size, size,\n"
    "           CRC-32, local-header offset, name\n"
    "  extract  extracts every entry below DEST (made when missing); one line per entry: the\n"
    "           name, a tab, what became of it\n"
    "\n"
    "exit status: 0 every entry extracted (or listed), 1 an entry failed or DEST cannot be made,\n"
    "             2 the archive cannot be opened or is not a usable ZIP archive, 64 bad arguments\n";

int Usage() {
    std::fputs(UsageText, stderr);
    return ExitUsage;
}

int UsageError(const char* message) {
    std::fprintf(stderr, "unpack: %s\n", message);
    return Usage();
}

// The one line that says what is wrong with a path the user gave.
void Complain(const char* typed, const std::string& problem) {
    std::fprintf(stderr, "unpack: %s: %s\n", typed, problem.c_str());
}

// Why the archive cannot be used, in words; empty when it can. The system is asked first, so
// that a missing or unreadable file is told apart from one the directory reader turns down.
std::string ArchiveProblem(const char* typed, const std::string& archive) {
    std::error_code error;
    if (std::filesystem::is_directory(typed, error))
        return "cannot open: " + std::make_error_code(std::errc::is_a_directory).message();
    errno = 0;
    std::FILE* file = std::fopen(typed, "rb");
    if (file == nullptr) return std::string("cannot open: ") + std::strerror(errno);
    std::fclose(file);

    // The directory reader's own rules (IsZipArchive, OpenZipDirectory), each with its reason.
    if (archive.find('.') == std::string::npos) return "not taken for a ZIP archive: its path has no '.'";
    if (archive.size() > static_cast<std::size_t>(zip::MaxPathLength)) {
        return "not taken for a ZIP archive: its path is longer than " + std::to_string(zip::MaxPathLength) +
               " characters";
    }
    if (!zip::IsZipArchive(archive.c_str())) return "not a ZIP archive (no local header at its start)";
    try {
        zip::ZipDirCursor cursor{};
        switch (zip::OpenZipDirectory(archive.c_str(), cursor)) {
        case zip::DirUnusable: return "damaged ZIP archive (no readable end of central directory record)";
        case zip::DirNoRoomForEntries: return "damaged ZIP archive (no room for a central directory)";
        default: return {};
        }
    } catch (const platform::IoError& failure) {
        return std::string("cannot read: ") + failure.what();
    }
}

int List(const char* typedArchive) {
    const std::string archive = EnginePath(typedArchive);
    if (const std::string problem = ArchiveProblem(typedArchive, archive); !problem.empty()) {
        Complain(typedArchive, problem);
        return ExitUnusable;
    }
    zip::ZipDirCursor cursor{};
    zip::DirResult result = zip::OpenZipDirectory(archive.c_str(), cursor);
    while (result == zip::DirEntryParsed) {
        std::printf("%u\t0x%04x\t%u\t%u\t%08x\t%u\t%s\n", static_cast<unsigned>(cursor.Method),
                    static_cast<unsigned>(cursor.Flags), static_cast<unsigned>(cursor.PackedSize),
                    static_cast<unsigned>(cursor.Size), static_cast<unsigned>(cursor.Crc),
                    static_cast<unsigned>(cursor.HeaderOffset), cursor.Name);
        result = zip::NextZipEntry(cursor);
    }
    return ExitOk;
}

// DEST with its missing parents, made as the driver makes its target folder; only when that
// fails is the system asked for the reason. Empty when DEST is there.
std::string MakeDestination(const std::string& dest, const char* typed) {
    zip::ForceFolders(dest);
    if (zip::FolderExists(dest)) return {};
    std::error_code error;
    std::filesystem::create_directories(typed, error);
    if (!error && !std::filesystem::is_directory(typed, error) && !error)
        error = std::make_error_code(std::errc::not_a_directory);
    return error ? "cannot make the folder: " + error.message() : std::string();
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

    // DEST is made also for an unusable archive, as the driver has always made its target first.
    const std::string archiveProblem = ArchiveProblem(typedArchive, archive);
    const std::string destProblem = MakeDestination(dest, typedDest);
    if (!archiveProblem.empty()) Complain(typedArchive, archiveProblem);
    if (!destProblem.empty()) Complain(typedDest, destProblem);
    if (!archiveProblem.empty()) return ExitUnusable;
    if (!destProblem.empty()) return ExitEntryFailed;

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
    return allOk ? ExitOk : ExitEntryFailed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(UsageText, stdout);
        return ExitOk;
    }
    // An empty path is a bad argument, not a file that cannot be found.
    if (argc >= 3 && argv[2][0] == '\0') return UsageError("ARCHIVE is empty");
    if (argc >= 4 && argv[3][0] == '\0') return UsageError("DEST is empty");
    try {
        if (command == "list" && argc == 3) return List(argv[2]);
        if (command == "extract" && argc == 4) return Extract(argv[2], argv[3]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "unpack: %s\n", error.what());
        return command == "list" ? ExitUnusable : ExitEntryFailed;
    }
    return Usage();
}
