// unpack: the command-line tool over the ZIP engine (the executable `unpack`; the driver it runs is
// zip/unpack.cpp).
//
//   unpack list ARCHIVE          one line per entry: method, flags, compressed size, size, CRC-32,
//                                local-header offset, name (tab-separated)
//   unpack extract ARCHIVE DEST  the installer's driver into DEST; one line per entry: the name as
//                                the directory gives it, a tab, what became of it
//   unpack --help                the usage, on stdout
//
// Names are printed with '/' between folders and their control characters escaped, so that a
// name cannot forge lines and each line maps back to one name (PrintableName).
// Exit status: 0 every entry extracted, 1 some entry failed or DEST cannot be made, 2 the archive
// is unusable, 64 bad arguments, 74 the lines could not be written to stdout. Why an archive or
// DEST cannot be used is one line on stderr.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/engine_path.h"
#include "zip/ZipRead.h"
#include "zip/unpack.h"
#include "zip/unzip/results.h"

#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr int ExitOk = 0;
constexpr int ExitEntryFailed = 1;
constexpr int ExitUnusable = 2;
constexpr int ExitUsage = 64;
constexpr int ExitOutputFailed = 74;

// Every outcome's name, in one place.
std::string OutcomeName(zip::EntryOutcome outcome, zip::ExtractResult result) {
    switch (outcome) {
    case zip::EntryOutcome::Folder:
        if (result == zip::ExtractOk) return "Folder";
        break;  // a folder that could not be made: its result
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
std::string EnginePath(const std::filesystem::path& typed) {
    return platform::EnginePath(std::filesystem::absolute(typed).string());
}

// DEST as the engine gets it. On POSIX the engine follows no symbolic link while it writes, so
// the links in DEST as typed (the user's own choice) are resolved here, once; links inside DEST
// are never followed.
std::string DestinationPath(const char* typed) {
#if !defined(_WIN32)
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(typed), error);
    if (!error) return EnginePath(resolved);
#endif
    return EnginePath(typed);
}

// A name as printed, one line that maps back to exactly one name: the engine's folder separator
// '\' prints as '/', so that every '\' printed begins an escape: \t, \n, \r, or \xHH for the other
// control characters (below 0x20, and 0x7F). All other bytes print as they are. ('/' never
// stands in a name the engine holds: the directory reader makes it '\'.)
std::string PrintableName(std::string_view name) {
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += '/';
        } else if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        }
    }
    return out;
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
    "  names are printed with '/' between folders, and control characters escaped as \\t,\n"
    "  \\n, \\r or \\xHH (two lowercase hex digits): every '\\' printed begins an escape\n"
    "\n"
    "exit status: 0 every entry extracted (or listed), 1 an entry failed, the directory ended\n"
    "             before the count of its end record, or DEST cannot be made,\n"
    "             2 the archive cannot be opened or is not a usable ZIP archive, 64 bad arguments,\n"
    "             74 the lines could not be written to stdout\n";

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

// Stdout could not take the lines (a full device, a closed pipe): said once on stderr.
int OutputFailed() {
    std::fprintf(stderr, "unpack: stdout: cannot write: %s\n", std::strerror(errno != 0 ? errno : EIO));
    return ExitOutputFailed;
}

// True when everything printed so far has reached stdout.
bool OutputWritten() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

// What a path that is not a regular file names, in words, or empty for a regular file (or one
// the system cannot tell about: the open that follows says why).
std::string NotRegular(const char* typed) {
    std::error_code error;
    switch (std::filesystem::status(typed, error).type()) {
    case std::filesystem::file_type::directory:
        return "cannot open: " + std::make_error_code(std::errc::is_a_directory).message();
    case std::filesystem::file_type::fifo: return "not a regular file (a FIFO)";
    case std::filesystem::file_type::character: return "not a regular file (a character device)";
    case std::filesystem::file_type::block: return "not a regular file (a block device)";
    case std::filesystem::file_type::socket: return "not a regular file (a socket)";
    default: return {};
    }
}

// Opens the archive once to learn whether it can be read; empty when it can. On POSIX without
// waiting: a FIFO put in the file's place after the check above must not stop the tool.
std::string CannotOpen(const char* typed) {
#if !defined(_WIN32)
    const int fd = open(typed, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string("cannot open: ") + std::strerror(errno);
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    if (!regular) return "not a regular file";
#else
    errno = 0;
    std::FILE* file = std::fopen(typed, "rb");
    if (file == nullptr) return std::string("cannot open: ") + std::strerror(errno);
    std::fclose(file);
#endif
    return {};
}

// Why the system cannot give the archive, in words; empty when it can. Asked before the
// directory reader, so that a missing, unreadable or special file is told apart from one the
// reader turns down.
std::string SystemProblem(const char* typed) {
    if (std::string problem = NotRegular(typed); !problem.empty()) return problem;
    return CannotOpen(typed);
}

// The system's reason for a failure the file layer reports with a Windows error code (the codes
// it gives on POSIX, and the common ones on Windows).
std::string SystemReason(std::uint32_t code) {
    std::errc reason;
    switch (code) {
    case 2:
    case 3: reason = std::errc::no_such_file_or_directory; break;
    case 4: reason = std::errc::too_many_files_open; break;
    case 5: reason = std::errc::permission_denied; break;
    case 6: reason = std::errc::bad_file_descriptor; break;
    case 8:
    case 14: reason = std::errc::not_enough_memory; break;
    case 32: reason = std::errc::device_or_resource_busy; break;
    case 112: reason = std::errc::no_space_on_device; break;
    case 206: reason = std::errc::filename_too_long; break;
    case 223: reason = std::errc::file_too_large; break;
    case 31: reason = std::errc::io_error; break;
    default: return "system error " + std::to_string(code);
    }
    return std::make_error_code(reason).message();
}

// Why the directory reader turned the archive down, in words; empty when it did not. A failure
// to open or read the archive is the system's, and says so with its reason: it is no verdict on
// the archive's content.
std::string ArchiveProblem(const zip::ArchiveSeen& seen, const std::string& archive) {
    switch (seen.state) {
    case zip::ArchiveState::Usable: return {};
    case zip::ArchiveState::CannotOpen: return "cannot open: " + SystemReason(seen.readError);
    case zip::ArchiveState::CannotRead: return "cannot read: " + SystemReason(seen.readError);
    case zip::ArchiveState::NotZip:
        // The probe's own rules, each with its reason.
        if (archive.find('.') == std::string::npos) return "not taken for a ZIP archive: its path has no '.'";
        if (archive.size() > static_cast<std::size_t>(zip::MaxPathLength)) {
            return "not taken for a ZIP archive: its path is longer than " + std::to_string(zip::MaxPathLength) +
                   " characters";
        }
        return "not a ZIP archive (no local header at its start)";
    case zip::ArchiveState::NoEndRecord: return "damaged ZIP archive (no readable end of central directory record)";
    case zip::ArchiveState::NoRoomForDirectory: return "damaged ZIP archive (no room for a central directory)";
    case zip::ArchiveState::TooLarge:
        return "unusable ZIP archive (4 GiB or larger without ZIP64: its end record's offsets cannot reach its "
               "directory)";
    }
    return "unusable ZIP archive";
}

// The directory reader's problem with an archive that is not walked (DEST cannot be made).
std::string ReaderProblem(const std::string& archive) {
    zip::ZipDirCursor cursor{};
    return ArchiveProblem(zip::OpenArchive(archive.c_str(), cursor), archive);
}

// A directory walk that stopped before the count of the end record (a damaged record, one that
// runs past the 64000-byte refill buffer) leaves entries unlisted and unextracted: said on stderr,
// and true, which makes the exit status 1.
bool WalkEndedEarly(const char* typed, unsigned listed, unsigned declared) {
    if (listed >= declared) return false;
    Complain(typed, "the central directory ends after " + std::to_string(listed) + " of the " +
                        std::to_string(declared) + " entries its end record counts");
    return true;
}

int List(const char* typedArchive) {
    const std::string archive = EnginePath(typedArchive);
    zip::ZipDirCursor cursor{};
    std::string problem = SystemProblem(typedArchive);
    zip::ArchiveSeen seen;
    if (problem.empty()) {
        seen = zip::OpenArchive(archive.c_str(), cursor);
        problem = ArchiveProblem(seen, archive);
    }
    if (!problem.empty()) {
        Complain(typedArchive, problem);
        return ExitUnusable;
    }
    const unsigned declared = seen.declaredEntries;
    unsigned listed = 0;
    zip::DirResult result = cursor.Buffer ? zip::DirEntryParsed : zip::DirNoMoreEntries;
    while (result == zip::DirEntryParsed) {
        ++listed;
        std::printf("%u\t0x%04x\t%u\t%u\t%08x\t%u\t%s\n", static_cast<unsigned>(cursor.Method),
                    static_cast<unsigned>(cursor.Flags), static_cast<unsigned>(cursor.PackedSize),
                    static_cast<unsigned>(cursor.Size), static_cast<unsigned>(cursor.Crc),
                    static_cast<unsigned>(cursor.HeaderOffset), PrintableName(cursor.Name).c_str());
        result = zip::NextZipEntry(cursor);
    }
    if (!OutputWritten()) return OutputFailed();
    return WalkEndedEarly(typedArchive, listed, declared) ? ExitEntryFailed : ExitOk;
}

// DEST with its missing parents, made as the driver makes its target folder; only when that
// fails is the system asked for the reason. Empty when DEST is there. A DEST too long to hold any
// entry is refused before anything is made.
std::string MakeDestination(const std::string& dest, const char* typed) {
    // An entry's path (DEST and its name) holds at most MaxPathLength characters.
    if (dest.size() >= static_cast<std::size_t>(zip::MaxPathLength)) {
        return "its path is too long: no entry could be written below it (an entry's path holds at most " +
               std::to_string(zip::MaxPathLength) + " characters)";
    }
    zip::ForceFolders(dest);
    if (zip::FolderExists(dest)) return {};
    std::error_code error;
    std::filesystem::create_directories(typed, error);
    if (!error && !std::filesystem::is_directory(typed, error) && !error)
        error = std::make_error_code(std::errc::not_a_directory);
    return error ? "cannot make the folder: " + error.message() : std::string();
}

// A progress line on a terminal for archives large enough to wait for: the entry's number and
// its percentage, redrawn in place on stderr. Not on Windows, whose console may not take the
// escape that clears the line at the end.
constexpr std::uintmax_t ProgressArchiveSize = 16u << 20;

bool WantsProgress(const std::string& typedArchive) {
#if !defined(_WIN32)
    std::error_code error;
    return isatty(STDERR_FILENO) && std::filesystem::file_size(typedArchive, error) >= ProgressArchiveSize;
#else
    (void)typedArchive;
    return false;
#endif
}

int Extract(const char* typedArchive, const char* typedDest) {
    const std::string archive = EnginePath(typedArchive);
    std::string dest = DestinationPath(typedDest);
    if (dest.empty() || dest.back() != '\\') dest += '\\';

    // DEST is made also for an unusable archive, as the driver makes its target before it reads
    // the archive. The directory reader's verdict comes from the driver's walk, and only when
    // DEST cannot be made from a look of its own.
    std::string archiveProblem = SystemProblem(typedArchive);
    const std::string destProblem = MakeDestination(dest, typedDest);
    if (!destProblem.empty() && archiveProblem.empty()) archiveProblem = ReaderProblem(archive);
    if (!archiveProblem.empty()) Complain(typedArchive, archiveProblem);
    if (!destProblem.empty()) Complain(typedDest, destProblem);
    if (!archiveProblem.empty()) return ExitUnusable;
    if (!destProblem.empty()) return ExitEntryFailed;

    unsigned entriesDone = 0;
    bool allOk = true;
    // A failed write of the lines does not stop the extraction; it is told once at the end. The
    // lines go through stdio's buffer as the listing's do: by line on a terminal, in blocks into
    // a pipe or a file.
    bool outputOk = true;
    int outputError = 0;
    const auto noteOutputFailure = [&] {
        if (outputOk && std::ferror(stdout)) {
            outputOk = false;
            outputError = errno;
        }
    };
    const zip::EntryReport report = [&](const std::string& name, zip::EntryOutcome outcome, zip::ExtractResult result,
                                        std::uint32_t) {
        ++entriesDone;
        errno = 0;
        std::printf("%s\t%s\n", PrintableName(name).c_str(), OutcomeName(outcome, result).c_str());
        noteOutputFailure();
        if (outcome == zip::EntryOutcome::SkippedUnsafeName || result != zip::ExtractOk) allOk = false;
    };

    zip::EntryProgress progress;
    const bool showProgress = WantsProgress(typedArchive);
    if (showProgress) {
        progress = [&entriesDone](std::uint16_t percent) {
            std::fprintf(stderr, "\rentry %u: %3u %%", entriesDone + 1, static_cast<unsigned>(percent));
        };
    }
    const zip::ArchiveSeen seen = zip::UnpackArchiveReporting(archive, dest, report, 0, 0, progress);
    if (showProgress) std::fputs("\r\033[K", stderr);
    if (const std::string problem = ArchiveProblem(seen, archive); !problem.empty()) {
        Complain(typedArchive, problem);
        return ExitUnusable;
    }
    errno = 0;
    std::fflush(stdout);
    noteOutputFailure();
    const bool cut = WalkEndedEarly(typedArchive, seen.listedEntries, seen.declaredEntries);
    if (!outputOk) {
        errno = outputError;
        return OutputFailed();
    }
    return allOk && !cut ? ExitOk : ExitEntryFailed;
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(_WIN32)
    // Past a file-size limit (RLIMIT_FSIZE) the write fails with EFBIG instead of the signal
    // killing the tool in the middle of an entry: the entry fails and its file goes.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    if (argc < 2) return Usage();
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h") {
        errno = 0;
        std::fputs(UsageText, stdout);
        return OutputWritten() ? ExitOk : OutputFailed();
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
