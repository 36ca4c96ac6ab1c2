#include "app/install_transaction.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "app/registration.h"
#include "app/texts.h"
#include "app/uninstaller_file.h"
#include "platform/win32/owned_handle.h"
#include "platform/win32/private_folder.h"
#include "zip/entry_name.h"
#include "zip/unzip/temporary_name.h"

namespace app {
namespace {

// A journal larger than this is no journal of ours (a payload's names fit many times over).
constexpr DWORD LargestJournal = 64 * 1024 * 1024;
// Files are written through by up to this many threads: each flush waits for the disk, and the
// file system's journal takes several at once about as fast as one.
constexpr std::size_t Flushers = 8;
// One thread more for each this many files: a thread costs more to start than a few flushes take.
constexpr std::size_t FilesPerFlusher = 8;

using platform::win32::OwnedHandle;

std::string Below(const InstallLayout& layout, const std::string& relative) { return layout.folder + "\\" + relative; }

// The path relative to the install folder; empty for a path that is not below it.
std::string Relative(const InstallLayout& layout, const std::string& path) {
    const std::string prefix = layout.folder + "\\";
    if (path.size() <= prefix.size() || CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path.c_str(),
                                                        static_cast<int>(prefix.size()), prefix.c_str(),
                                                        static_cast<int>(prefix.size())) != CSTR_EQUAL)
        return {};
    return path.substr(prefix.size());
}

// Deletes a file of the install's, read-only or not.
bool DeletePlainFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    return DeleteFileA(path.c_str()) != 0;
}

// A rename within the install folder; a rename is allowed whatever the file's read-only attribute.
std::uint32_t Rename(const std::string& from, const std::string& to, DWORD flags = 0) {
    return MoveFileExA(from.c_str(), to.c_str(), flags) ? 0 : GetLastError();
}

// A staged file renamed through the handle that holds it (opened with delete access, see
// platform::CreateNew): its name is not looked up, nor the file opened again. Like Rename, it
// fails when the new name is taken.
std::uint32_t RenameHeld(HANDLE held, const std::string& to) {
    const int length = MultiByteToWideChar(CP_ACP, 0, to.c_str(), -1, nullptr, 0);  // with the NUL
    if (length <= 0) return GetLastError();
    std::vector<std::uint8_t> buffer(offsetof(FILE_RENAME_INFO, FileName) + length * sizeof(WCHAR));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>((length - 1) * sizeof(WCHAR));
    if (MultiByteToWideChar(CP_ACP, 0, to.c_str(), -1, info->FileName, length) != length) return GetLastError();
    return SetFileInformationByHandle(held, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) ? 0
                                                                                                     : GetLastError();
}

// The journal: a new copy, on the disk, then moved over the old one, so that a power cut leaves
// either the old journal or the new one, each whole.
std::uint32_t WriteJournalAt(const std::string& path, const Journal& journal) {
    const std::string fresh = path + ".new";
    const std::string text = FormatJournal(journal);
    {
        const OwnedHandle file(
            CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE) return GetLastError();
        DWORD written = 0;
        if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
            return GetLastError();
        if (written != text.size()) return ERROR_DISK_FULL;
        if (!FlushFileBuffers(file.get())) return GetLastError();
    }
    return Rename(fresh, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

std::uint32_t WriteJournal(const InstallLayout& layout, const Journal& journal) {
    return WriteJournalAt(JournalPath(layout), journal);
}

// The journal's path inside the parent being made.
std::string JournalInParentBeingMade(const InstallLayout& layout) {
    return ParentBeingMade(layout) + JournalPath(layout).substr(layout.parent.size());
}

void RemoveParentBeingMade(const InstallLayout& layout) {
    const std::string making = ParentBeingMade(layout);
    if (Look(making) != Found::Folder) return;
    const std::string journal = JournalInParentBeingMade(layout);
    DeleteFileA((journal + ".new").c_str());
    DeleteFileA(journal.c_str());
    RemoveDirectoryA(making.c_str());
}

// The missing parent made with the first journal already in it, so that no instant leaves a
// parent folder that no journal names.
std::uint32_t MakeParentWithJournal(const InstallLayout& layout, const Journal& journal) {
    const std::string making = ParentBeingMade(layout);
    if (!CreateDirectoryA(making.c_str(), nullptr)) return GetLastError();
    std::uint32_t error = WriteJournalAt(JournalInParentBeingMade(layout), journal);
    if (error == 0) error = Rename(making, layout.parent, MOVEFILE_WRITE_THROUGH);
    if (error != 0) RemoveParentBeingMade(layout);
    return error;
}

std::optional<Journal> ReadJournal(const InstallLayout& layout) {
    const OwnedHandle file(CreateFileA(JournalPath(layout).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > LargestJournal) return std::nullopt;
    std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr) || read != text.size())
        return std::nullopt;
    return ParseJournal(text);
}

void RemoveJournal(const InstallLayout& layout) {
    DeleteFileA((JournalPath(layout) + ".new").c_str());
    DeleteFileA(JournalPath(layout).c_str());
}

// True when every level below the install folder down to `relative` is a plain folder: nothing
// the transaction does goes through a link. The install folder itself may be a volume mounted
// there (Windows and Wine show a mount point as a reparse point): the run's files were written
// into it, and its undo and its debris are the run's too.
bool PlainFolders(const InstallLayout& layout, const std::string& relative) {
    const Found installFolder = Look(layout.folder);
    if (installFolder != Found::Folder && installFolder != Found::Link) return false;
    std::string path = layout.folder;
    for (std::size_t start = 0; start < relative.size();) {
        const std::size_t end = relative.find('\\', start);
        path.push_back('\\');
        path.append(relative, start, end == std::string::npos ? std::string::npos : end - start);
        if (Look(path) != Found::Folder) return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

// The made folders, deepest first, each once empty; then the install folder and its parent when
// the run made them. The journal lives in the parent: it goes just before it.
void RemoveMadeFolders(const InstallLayout& layout, const Journal& journal) {
    for (auto folder = journal.madeFolders.rbegin(); folder != journal.madeFolders.rend(); ++folder) {
        if (PlainFolders(layout, *folder)) RemoveDirectoryA(Below(layout, *folder).c_str());
    }
    if (journal.madeInstallFolder && Look(layout.folder) == Found::Folder) RemoveDirectoryA(layout.folder.c_str());
    RemoveJournal(layout);
    if (journal.madeParentFolder && Look(layout.parent) == Found::Folder) RemoveDirectoryA(layout.parent.c_str());
}

// Every file of the commit at its name: what is left to move, moved; the files moved aside stay
// until the end. Used by a run that finds a commit it did not end.
void FinishRenames(const InstallLayout& layout, const Journal& journal) {
    for (const JournalFile& file : journal.files) {
        const std::string staged = Below(layout, file.staged);
        if (Look(staged) != Found::File) continue;
        const std::string final = Below(layout, file.final);
        if (!file.aside.empty() && Look(final) == Found::File && Look(Below(layout, file.aside)) == Found::Nothing)
            Rename(final, Below(layout, file.aside));
        Rename(staged, final, MOVEFILE_REPLACE_EXISTING);
    }
}

void RemoveAsideFiles(const InstallLayout& layout, const Journal& journal) {
    for (const JournalFile& file : journal.files) {
        const std::string aside = Below(layout, file.aside);
        if (file.aside.empty() || Look(aside) != Found::File) continue;
        // The running uninstaller of the version replaced cannot delete its own file: it goes at
        // the next restart.
        if (!DeletePlainFile(aside)) MoveFileExA(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
}

// Plain files of the temporary names' pattern in the given folders (relative, "" for the install
// folder itself), reached through plain folders only.
void RemoveTemporaryNames(const InstallLayout& layout, const std::set<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (!PlainFolders(layout, folder)) continue;
        const std::string path = folder.empty() ? layout.folder : Below(layout, folder);
        WIN32_FIND_DATAA found;
        const HANDLE search = FindFirstFileA((path + "\\~*.tmp").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) continue;
        std::vector<std::string> names;
        do {
            constexpr DWORD NotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
            if ((found.dwFileAttributes & NotPlain) == 0 && zip::IsTemporaryLeafName(found.cFileName))
                names.push_back(path + "\\" + found.cFileName);
        } while (FindNextFileA(search, &found));
        FindClose(search);
        for (const std::string& name : names) DeletePlainFile(name);
    }
}

// What stands in the folders of a commit, each folder listed once (a look-up of a name that does
// not exist costs a search of its folder on some systems): names folded to one case, as Windows
// compares them.
class FolderListings {
public:
    Found At(const std::string& path) {
        const std::size_t separator = path.find_last_of('\\');
        const Listing& listing = Of(Folded(path.substr(0, separator)), path.substr(0, separator));
        const auto found = listing.find(Folded(path.substr(separator + 1)));
        return found == listing.end() ? Found::Nothing : found->second;
    }
    // Takes the name as standing from now on (a name chosen for a file moved aside).
    void Reserve(const std::string& path) {
        const std::size_t separator = path.find_last_of('\\');
        Of(Folded(path.substr(0, separator)), path.substr(0, separator))[Folded(path.substr(separator + 1))] = Found::File;
    }

private:
    using Listing = std::map<std::string, Found>;

    static std::string Folded(std::string name) {
        if (!name.empty()) CharLowerBuffA(name.data(), static_cast<DWORD>(name.size()));
        return name;
    }
    Listing& Of(const std::string& key, const std::string& folder) {
        const auto known = listings_.find(key);
        if (known != listings_.end()) return known->second;
        Listing& listing = listings_[key];
        WIN32_FIND_DATAA found;
        const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return listing;
        do {
            const DWORD attributes = found.dwFileAttributes;
            listing[Folded(found.cFileName)] = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? Found::Link
                                               : (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Found::Folder
                                                                                          : Found::File;
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return listing;
    }

    std::map<std::string, Listing> listings_;
};

// A free name of the engine's kind in the folder of `final`, numbered past every staged file's,
// into `aside`. 0, or the error that says why there is none.
std::uint32_t FreeAsideName(const std::string& final, std::uint32_t& number, FolderListings& listings,
                            std::string& aside) {
    char name[zip::MaxPathLength + 1];
    switch (zip::FindTemporaryName(final.c_str(), number, name,
                                   [&listings](const char* tried) { return listings.At(tried) != Found::Nothing; })) {
    case zip::NameSearch::Free: break;
    case zip::NameSearch::AllTaken: return ERROR_FILE_EXISTS;
    case zip::NameSearch::NoRoom: return ERROR_FILENAME_EXCED_RANGE;
    }
    listings.Reserve(name);
    aside = name;
    return 0;
}

// One staged file written through to the disk: on its held handle, or opened again by name.
std::uint32_t WriteThroughOne(const std::string& path, HANDLE held) {
    if (held != INVALID_HANDLE_VALUE) {
        if (FlushFileBuffers(held)) return 0;
    } else {
        const OwnedHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (file.get() != INVALID_HANDLE_VALUE && FlushFileBuffers(file.get())) return 0;
    }
    return GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
}

// Every staged file not on the disk yet written through (the held ones stay open): the commit
// may be finished after a power cut, with what the disk holds. 0, or the first error met with the
// final name of its file in `failedPath`.
std::uint32_t WriteThrough(Transaction& transaction, std::string& failedPath) {
    const std::vector<JournalFile>& files = transaction.journal.files;
    transaction.onDisk.resize(files.size(), false);
    struct Job {
        std::size_t file;
        HANDLE held;
    };
    std::vector<Job> jobs;
    for (const HeldFile& held : transaction.held.files)
        jobs.push_back({held.file, reinterpret_cast<HANDLE>(held.handle.native)});
    std::vector<bool> queued(files.size(), false);
    for (const Job& job : jobs) queued[job.file] = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!transaction.onDisk[i] && !queued[i]) jobs.push_back({i, INVALID_HANDLE_VALUE});
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{jobs.size()};
    std::atomic<std::uint32_t> failure{0};
    const auto flush = [&] {
        for (std::size_t i; (i = next++) < jobs.size() && failure == 0;) {
            const std::uint32_t error =
                WriteThroughOne(Below(transaction.layout, files[jobs[i].file].staged), jobs[i].held);
            std::uint32_t expected = 0;
            if (error != 0 && failure.compare_exchange_strong(expected, error)) failed = i;
        }
    };
    const std::size_t helpers = jobs.empty() ? 0 : std::min(Flushers - 1, (jobs.size() - 1) / FilesPerFlusher);
    std::vector<std::thread> flushers;
    for (std::size_t i = 0; i < helpers; ++i) flushers.emplace_back(flush);
    flush();
    for (std::thread& flusher : flushers) flusher.join();
    if (failure != 0) {
        failedPath = Below(transaction.layout, files[jobs[failed].file].final);
        return failure;
    }
    for (const Job& job : jobs) transaction.onDisk[job.file] = true;
    return 0;
}

}  // namespace

void HeldFiles::CloseAll() {
    for (HeldFile& held : files) platform::CloseFile(held.handle);
    files.clear();
}

void HeldFiles::Close(std::size_t file) {
    const auto held = std::ranges::find(files, file, &HeldFile::file);
    if (held == files.end()) return;
    platform::CloseFile(held->handle);
    files.erase(held);
}

std::string JournalPath(const InstallLayout& layout) { return layout.folder + ".journal"; }

std::string ParentBeingMade(const InstallLayout& layout) { return layout.parent + ".brunelaque-new"; }

std::vector<std::string> PayloadFolders(const std::vector<PayloadEntry>& payload) {
    std::set<std::string> seen;
    std::vector<std::string> folders;
    for (const PayloadEntry& entry : payload) {
        const std::string name = InstalledName(entry.name);
        if (name.empty() || zip::IsUnsafeEntryName(name)) continue;
        for (std::size_t end = name.find('\\'); end != std::string::npos; end = name.find('\\', end + 1)) {
            if (end == 0) continue;
            const std::string folder = name.substr(0, end);
            if (seen.insert(folder).second) folders.push_back(folder);
        }
    }
    // Parents first: a folder's name is longer than its parent's.
    std::ranges::stable_sort(folders, [](const std::string& a, const std::string& b) {
        return std::ranges::count(a, '\\') < std::ranges::count(b, '\\');
    });
    return folders;
}

std::uint32_t BeginTransaction(Transaction& transaction, const std::vector<PayloadEntry>& payload,
                               const std::string& version, const std::string& publisher, std::uint64_t payloadBytes) {
    const InstallLayout& layout = transaction.layout;
    Journal& journal = transaction.journal;
    journal = Journal{};
    journal.version = version;
    journal.publisher = publisher;
    journal.payloadBytes = payloadBytes;
    journal.madeParentFolder = Look(layout.parent) != Found::Folder;
    journal.madeInstallFolder = Look(layout.folder) != Found::Folder;
    transaction.upgrade = Look(layout.uninstaller) == Found::File;
    journal.folders = PayloadFolders(payload);
    for (const std::string& folder : journal.folders) {
        if (Look(Below(layout, folder)) == Found::Nothing) journal.madeFolders.push_back(folder);
    }
    journal.stage = JournalStage::Staging;
    const std::uint32_t error =
        journal.madeParentFolder ? MakeParentWithJournal(layout, journal) : WriteJournal(layout, journal);
    transaction.open = error == 0;
    return error;
}

void AddStagedFile(Transaction& transaction, const std::string& staged, const std::string& final, platform::File open) {
    platform::FileOwner owner;  // until the handle is among the held ones
    owner.get() = open;
    transaction.stagedSoFar.push_back(staged);
    const std::string relativeStaged = Relative(transaction.layout, staged);
    const std::string relativeFinal = Relative(transaction.layout, final);
    auto& files = transaction.journal.files;
    // Names are the same file on Windows whatever their case: the later entry takes the earlier
    // one's place, as it would have overwritten it.
    std::string key = relativeFinal;
    if (!key.empty()) CharLowerBuffA(key.data(), static_cast<DWORD>(key.size()));
    const auto [earlier, added] = transaction.fileIndex.try_emplace(std::move(key), files.size());
    const std::size_t index = earlier->second;
    if (added) {
        files.push_back({relativeStaged, relativeFinal, {}});
    } else {
        transaction.held.Close(index);  // a file open without delete sharing cannot be deleted
        DeletePlainFile(Below(transaction.layout, files[index].staged));
        files[index] = {relativeStaged, relativeFinal, {}};
    }
    transaction.onDisk.resize(files.size(), false);
    transaction.onDisk[index] = false;
    if (!open.IsOpen()) return;
    transaction.held.files.push_back({index, open});
    owner.get() = {};
    if (transaction.held.files.size() < transaction.mostHeldFiles) return;
    // A failure is the commit's to tell; the files after it are closed unflushed, as the run
    // will be undone.
    if (transaction.flushError == 0) transaction.flushError = WriteThrough(transaction, transaction.flushFailedPath);
    transaction.held.CloseAll();
}

std::uint32_t StageUninstaller(Transaction& transaction) {
    char name[zip::MaxPathLength + 1];
    switch (zip::FindTemporaryName(transaction.layout.uninstaller.c_str(), transaction.nextTemporaryNumber, name,
                                   [](const char* tried) { return Look(tried) != Found::Nothing; })) {
    case zip::NameSearch::Free: break;
    case zip::NameSearch::AllTaken: return ERROR_FILE_EXISTS;
    case zip::NameSearch::NoRoom: return ERROR_FILENAME_EXCED_RANGE;
    }
    const std::string staged = name;
    transaction.stagedSoFar.push_back(staged);
    if (!WriteUninstaller(staged)) return GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
    transaction.journal.files.push_back(
        {Relative(transaction.layout, staged), Relative(transaction.layout, transaction.layout.uninstaller), {}});
    return 0;
}

std::uint32_t CommitFiles(Transaction& transaction, const std::function<bool(const std::string&)>& askRetry,
                          std::string& failedPath) {
    const InstallLayout& layout = transaction.layout;
    Journal& journal = transaction.journal;
    // Every staged file on the disk before any name changes.
    if (transaction.flushError != 0) {
        failedPath = transaction.flushFailedPath;
        return transaction.flushError;
    }
    if (const std::uint32_t error = WriteThrough(transaction, failedPath); error != 0) return error;
    // What stands at each final name before the commit; below Program Files nothing else changes
    // it meanwhile. Each file that stands gets a name to be moved aside to, free now and past
    // every temporary name the run took.
    FolderListings listings;
    std::vector<Found> standing;
    for (JournalFile& file : journal.files) {
        const std::string final = Below(layout, file.final);
        standing.push_back(listings.At(final));
        if (standing.back() != Found::File) continue;
        std::string aside;
        if (const std::uint32_t error = FreeAsideName(final, transaction.nextTemporaryNumber, listings, aside);
            error != 0) {
            failedPath = final;
            return error;
        }
        file.aside = Relative(layout, aside);
    }
    journal.stage = JournalStage::Committing;
    if (const std::uint32_t error = WriteJournal(layout, journal); error != 0) {
        failedPath = JournalPath(layout);
        return error;
    }
    std::vector<HANDLE> heldHandles(journal.files.size(), INVALID_HANDLE_VALUE);
    for (const HeldFile& held : transaction.held.files)
        heldHandles[held.file] = reinterpret_cast<HANDLE>(held.handle.native);
    for (std::size_t i = 0; i < journal.files.size(); ++i) {
        const JournalFile& file = journal.files[i];
        const std::string final = Below(layout, file.final);
        std::uint32_t error = 0;
        switch (standing[i]) {
        case Found::Nothing: break;
        case Found::File:
            // Held open without delete sharing by another program (the host program, running):
            // asked about, as long as the user wants to try again.
            while ((error = Rename(final, Below(layout, file.aside))) == ERROR_SHARING_VIOLATION && askRetry(final)) {
            }
            break;
        case Found::Folder:
        case Found::Link: error = ERROR_ACCESS_DENIED; break;  // not a file of the install's
        }
        if (error == 0) {
            error = heldHandles[i] != INVALID_HANDLE_VALUE ? RenameHeld(heldHandles[i], final)
                                                           : Rename(Below(layout, file.staged), final);
        }
        if (error != 0) {
            failedPath = final;
            return error;
        }
    }
    transaction.held.CloseAll();
    journal.stage = JournalStage::Committed;
    if (const std::uint32_t error = WriteJournal(layout, journal); error != 0) {
        failedPath = JournalPath(layout);
        return error;
    }
    return 0;
}

void UndoTransaction(Transaction& transaction) {
    transaction.held.CloseAll();  // the staged files go, and open ones cannot
    const InstallLayout& layout = transaction.layout;
    const Journal& journal = transaction.journal;
    if (journal.stage != JournalStage::Staging) {
        // Backwards, each file as the commit left it.
        for (auto file = journal.files.rbegin(); file != journal.files.rend(); ++file) {
            const std::string staged = Below(layout, file->staged);
            const std::string final = Below(layout, file->final);
            const std::string aside = Below(layout, file->aside);
            if (Look(staged) == Found::File) {
                DeletePlainFile(staged);
            } else if (Look(final) == Found::File) {
                DeletePlainFile(final);  // the run put it there
            }
            if (!file->aside.empty() && Look(aside) == Found::File) Rename(aside, final);
        }
    }
    for (const std::string& staged : transaction.stagedSoFar) {
        if (Look(staged) == Found::File) DeletePlainFile(staged);
    }
    RemoveMadeFolders(layout, journal);
    transaction.open = false;
}

void EndTransaction(Transaction& transaction) {
    RemoveAsideFiles(transaction.layout, transaction.journal);
    RemoveJournal(transaction.layout);
    transaction.open = false;
}

UndoUnlessClosed::~UndoUnlessClosed() {
    if (transaction_.open) UndoTransaction(transaction_);
}

void WriteEntryOfFinishedRun(const InstallLayout& layout, const Journal& journal) {
    EntryValues values;
    values.version = journal.version;
    values.publisher = journal.publisher;
    values.record = ReadInstallRecord();
    values.record.madeParentFolder = values.record.madeParentFolder || journal.madeParentFolder;
    values.installedBytes = InstalledBytes(layout, journal.payloadBytes);
    if (Look(layout.uninstaller) == Found::File) WriteUninstallEntry(layout, values);
}

Recovery RecoverInterruptedRun(const InstallLayout& layout, const std::vector<std::string>& folders) {
    Recovery recovery;
    RemoveParentBeingMade(layout);
    recovery.journal = ReadJournal(layout);
    const std::optional<Journal>& journal = recovery.journal;
    std::set<std::string> temporaryFolders(folders.begin(), folders.end());
    temporaryFolders.insert("");
    if (journal) {
        temporaryFolders.insert(journal->folders.begin(), journal->folders.end());
        if (journal->stage == JournalStage::Staging) {
            // Nothing has its name yet: the run's files are only temporary names.
            RemoveTemporaryNames(layout, temporaryFolders);
            RemoveMadeFolders(layout, *journal);
        } else {
            FinishRenames(layout, *journal);
            RemoveAsideFiles(layout, *journal);
            RemoveJournal(layout);
            recovery.finished = true;
        }
    } else {
        // A journal being written when the run stopped, and nothing else of it.
        DeleteFileA((JournalPath(layout) + ".new").c_str());
    }
    RemoveTemporaryNames(layout, temporaryFolders);
    platform::RemoveAbandonedPrivateFolders(texts::TempArchiveName);
    return recovery;
}

}  // namespace app
