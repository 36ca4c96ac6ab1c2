#include "app/install_transaction.h"

#include <windows.h>

#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "app/install_files.h"
#include "app/journal_storage.h"
#include "app/parallel_jobs.h"
#include "app/texts.h"
#include "app/uninstaller_file.h"
#include "app/write_through.h"
#include "platform/win32/private_folder.h"
#include "zip/entry_name.h"
#include "zip/unzip/temporary_name.h"

namespace app {
namespace {

std::string Folded(std::string name) {
    if (!name.empty()) CharLowerBuffA(name.data(), static_cast<DWORD>(name.size()));
    return name;
}

// The made folders, deepest first, each once empty; then the install folder and its parent when
// the run made them. The journal lives in the parent: it goes just before it.
void RemoveMadeFolders(const InstallLayout& layout, const Journal& journal) {
    for (auto folder = journal.madeFolders.rbegin(); folder != journal.madeFolders.rend(); ++folder) {
        if (PlainFoldersDownTo(layout, *folder)) RemoveFolder(Below(layout, *folder));
    }
    if (journal.madeInstallFolder && Look(layout.folder) == Found::Folder) RemoveFolder(layout.folder);
    RemoveJournal(layout);
    if (journal.madeParentFolder && Look(layout.parent) == Found::Folder) RemoveFolder(layout.parent);
}

// Every file of the commit at its name: what is left to move, moved; the files moved aside stay
// until the end. Used by a run that finds a commit it did not end. 0, or the error of the first
// file that could not be moved, its final name in `failedPath`: the files after it are left as
// they are, for the next run. The running uninstaller keeps its name (app/own_executable.h): the
// new version's copy of it goes as debris.
std::uint32_t FinishRenames(const InstallLayout& layout, const Journal& journal, std::string& failedPath) {
    const bool runningAsUninstaller = RunningAsUninstaller(layout);
    for (const JournalFile& file : journal.files) {
        const std::string staged = Below(layout, file.staged);
        if (Look(staged) != Found::File) continue;
        const std::string final = Below(layout, file.final);
        if (runningAsUninstaller && SamePath(final, layout.uninstaller)) continue;
        std::uint32_t error = 0;
        if (!file.aside.empty() && Look(final) == Found::File && Look(Below(layout, file.aside)) == Found::Nothing)
            error = Rename(final, Below(layout, file.aside));
        if (error == 0) error = Rename(staged, final, MOVEFILE_REPLACE_EXISTING);
        if (error != 0) {
            failedPath = final;
            return error;
        }
    }
    return 0;
}

void RemoveAsideFiles(const InstallLayout& layout, const Journal& journal) {
    for (const JournalFile& file : journal.files) {
        const std::string aside = Below(layout, file.aside);
        if (file.aside.empty() || Look(aside) != Found::File) continue;
        // The running uninstaller of the version replaced cannot delete its own file: it goes at
        // the next restart.
        if (DeletePlainFile(aside) != 0) MoveFileExA(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
}

// Plain files of the temporary names' pattern in the given folders (relative, "" for the install
// folder itself), reached through plain folders only.
void RemoveTemporaryNames(const InstallLayout& layout, const std::set<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (!PlainFoldersDownTo(layout, folder)) continue;
        const std::string path = Below(layout, folder);
        std::vector<std::string> names;
        ListFolder(path, "~*.tmp", [&](const std::string& name, Found found) {
            if (found == Found::File && zip::IsTemporaryLeafName(name.c_str())) names.push_back(path + "\\" + name);
            return true;
        });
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
        const Listing& listing = Of(path.substr(0, separator));
        const auto found = listing.find(Folded(path.substr(separator + 1)));
        return found == listing.end() ? Found::Nothing : found->second;
    }
    // Takes the name as standing from now on (a name chosen for a file moved aside).
    void Reserve(const std::string& path) {
        const std::size_t separator = path.find_last_of('\\');
        Of(path.substr(0, separator))[Folded(path.substr(separator + 1))] = Found::File;
    }

private:
    using Listing = std::map<std::string, Found>;

    Listing& Of(const std::string& folder) {
        const auto [known, added] = listings_.try_emplace(Folded(folder));
        if (added) {
            ListFolder(folder, "*", [&listing = known->second](const std::string& name, Found found) {
                listing[Folded(name)] = found;
                return true;
            });
        }
        return known->second;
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

}  // namespace

StagedHandle& StagedHandle::operator=(StagedHandle&& other) noexcept {
    if (this != &other) {
        Close();
        file_ = std::exchange(other.file_, {});
    }
    return *this;
}

Transaction::Transaction(InstallLayout layout, std::size_t mostOpenFiles)
    : layout_(std::move(layout)), mostOpenFiles_(mostOpenFiles), upgrade_(Look(layout_.uninstaller) == Found::File) {
    engineStaging_.receive = [this](const char* staged, const char* final, platform::File open) {
        Stage(staged, final, open);
    };
}

Transaction::~Transaction() { Undo(); }

Journal Transaction::JournalNow() const {
    Journal journal = journal_;
    for (const StagedFile& file : files_) {
        if (!file.replaced) journal.files.push_back({file.staged, file.final, file.aside});
    }
    return journal;
}

std::uint32_t Transaction::WriteTheJournal() const { return WriteJournal(layout_, JournalNow()); }

void Transaction::CloseOpenFiles() {
    for (StagedFile& file : files_) file.handle.Close();
    openFiles_ = 0;
}

// Every staged file not on the disk yet written through (the open ones stay open): the commit
// may be finished after a power cut, with what the disk holds. 0, or the first error met with the
// final name of its file in `failedPath`.
std::uint32_t Transaction::WriteThroughStaged(std::string& failedPath) {
    std::vector<WriteThroughJob> jobs;
    std::vector<std::size_t> fileOfJob;
    // The open ones first: they need no look-up of their names.
    for (const bool open : {true, false}) {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            const StagedFile& file = files_[i];
            if (file.replaced || file.onDisk || file.handle.file().IsOpen() != open) continue;
            jobs.push_back({Below(layout_, file.staged), file.handle.file()});
            fileOfJob.push_back(i);
        }
    }
    if (const WriteThroughResult result = WriteThrough(jobs); result.error != 0) {
        failedPath = Below(layout_, files_[fileOfJob[result.failedJob]].final);
        return result.error;
    }
    for (const std::size_t i : fileOfJob) files_[i].onDisk = true;
    return 0;
}

// What stands at each final name before the commit, into `standing`; below Program Files
// nothing else changes it meanwhile. Each file that stands gets a name to be moved aside to, free
// now and past every temporary name the run took. 0, or the error with the final name it concerns.
std::uint32_t Transaction::ChooseAsideNames(std::vector<Found>& standing, std::string& failedPath) {
    FolderListings listings;
    standing.assign(files_.size(), Found::Nothing);
    for (std::size_t i = 0; i < files_.size(); ++i) {
        StagedFile& file = files_[i];
        if (file.replaced) continue;
        const std::string final = Below(layout_, file.final);
        standing[i] = listings.At(final);
        if (standing[i] != Found::File) continue;
        std::string aside;
        if (const std::uint32_t error = FreeAsideName(final, engineStaging_.nextNumber, listings, aside); error != 0) {
            failedPath = final;
            return error;
        }
        file.aside = Relative(layout_, aside);
    }
    return 0;
}

// Through its handle when the file is still held, then closed; otherwise by its staged name.
std::uint32_t Transaction::TakeName(StagedFile& file) {
    const std::string final = Below(layout_, file.final);
    if (!file.handle.file().IsOpen()) return Rename(Below(layout_, file.staged), final);
    const std::uint32_t error = RenameOpenFile(file.handle.file(), final);
    if (error == 0) file.handle.Close();
    return error;
}

std::uint32_t Transaction::Begin(const std::vector<std::string>& folders, const std::string& version,
                                 const std::string& publisher, std::uint64_t payloadBytes) {
    journal_ = Journal{};
    files_.clear();
    byFinalName_.clear();
    journal_.version = version;
    journal_.publisher = publisher;
    journal_.payloadBytes = payloadBytes;
    journal_.madeParentFolder = Look(layout_.parent) != Found::Folder;
    // What stands at the install folder's name, a mounted volume included, stood before the run
    // (app/install_files.h).
    journal_.madeInstallFolder = Look(layout_.folder) == Found::Nothing;
    journal_.folders = folders;
    for (const std::string& folder : folders) {
        if (Look(Below(layout_, folder)) == Found::Nothing) journal_.madeFolders.push_back(folder);
    }
    journal_.stage = JournalStage::Staging;
    const std::uint32_t error =
        journal_.madeParentFolder ? MakeParentWithJournal(layout_, journal_) : WriteJournal(layout_, journal_);
    open_ = error == 0;
    return error;
}

void Transaction::Stage(const std::string& staged, const std::string& final, platform::File open) {
    StagedHandle handle(open);
    const std::string relativeFinal = Relative(layout_, final);
    // Names are the same file on Windows whatever their case: the later entry takes the earlier
    // one's place, as it would have overwritten it.
    const auto [earlier, added] = byFinalName_.try_emplace(Folded(relativeFinal), files_.size());
    if (!added) {
        StagedFile& replaced = files_[earlier->second];
        if (replaced.handle.file().IsOpen()) {
            replaced.handle.Close();  // a file open without delete sharing cannot be deleted
            --openFiles_;
        }
        DeletePlainFile(Below(layout_, replaced.staged));
        replaced.replaced = true;
        earlier->second = files_.size();
    }
    files_.push_back({Relative(layout_, staged), relativeFinal, {}, std::move(handle), false, false});
    if (!open.IsOpen() || ++openFiles_ < mostOpenFiles_) return;
    // A failure is the commit's to tell; the files after it are closed unflushed, as the run
    // will be undone.
    if (flushError_ == 0) flushError_ = WriteThroughStaged(flushFailedPath_);
    CloseOpenFiles();
}

std::uint32_t Transaction::StageUninstaller() {
    char name[zip::MaxPathLength + 1];
    switch (zip::FindTemporaryName(layout_.uninstaller.c_str(), engineStaging_.nextNumber, name,
                                   [](const char* tried) { return Look(tried) != Found::Nothing; })) {
    case zip::NameSearch::Free: break;
    case zip::NameSearch::AllTaken: return ERROR_FILE_EXISTS;
    case zip::NameSearch::NoRoom: return ERROR_FILENAME_EXCED_RANGE;
    }
    const std::string staged = name;
    // Recorded first, so that an undo takes away a file written in part.
    files_.push_back({Relative(layout_, staged), Relative(layout_, layout_.uninstaller), {}, {}, false, false});
    if (!WriteUninstaller(staged)) return GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
    return 0;
}

std::uint32_t Transaction::Commit(const std::function<bool(const std::string&)>& askRetry, std::string& failedPath) {
    // Every staged file on the disk before any name changes.
    if (flushError_ != 0) {
        failedPath = flushFailedPath_;
        return flushError_;
    }
    // The write-through (the disk's time) and the look at what stands at the final names (the
    // folders' listings) at once: neither changes a name. The write-through's failure is told first.
    std::vector<Found> standing;
    std::uint32_t flushError = 0;
    std::uint32_t asideError = 0;
    std::string flushFailedPath;
    std::string asideFailedPath;
    {
        std::optional<std::jthread> flusher;  // joined as it goes
        try {
            flusher.emplace([&] { flushError = WriteThroughStaged(flushFailedPath); });
        } catch (const std::system_error&) {
            flushError = WriteThroughStaged(flushFailedPath);
        }
        asideError = ChooseAsideNames(standing, asideFailedPath);
    }
    if (flushError != 0 || asideError != 0) {
        failedPath = flushError != 0 ? flushFailedPath : asideFailedPath;
        return flushError != 0 ? flushError : asideError;
    }
    journal_.stage = JournalStage::Committing;
    if (const std::uint32_t error = WriteTheJournal(); error != 0) {
        failedPath = JournalPath(layout_);
        return error;
    }
    // In the files' order, as one by one: a file that stands is moved aside, then the staged one
    // takes its name, so that when one in use is asked about, every file before it has its name
    // and none after it. The files in between, which replace nothing, take their names several at
    // once (no two share a name, and the journal lets the next run finish the renames in any
    // order). Each file is closed once named.
    std::vector<std::size_t> replacingNothing;
    const auto nameThose = [&]() -> std::uint32_t {
        const ParallelResult named = RunInParallel(
            replacingNothing.size(), [&](std::size_t job) { return TakeName(files_[replacingNothing[job]]); });
        if (named.error != 0) failedPath = Below(layout_, files_[replacingNothing[named.failedJob]].final);
        replacingNothing.clear();
        return named.error;
    };
    for (std::size_t i = 0; i < files_.size(); ++i) {
        StagedFile& file = files_[i];
        if (file.replaced) continue;
        if (standing[i] == Found::Nothing) {
            replacingNothing.push_back(i);
            continue;
        }
        if (const std::uint32_t error = nameThose(); error != 0) return error;
        const std::string final = Below(layout_, file.final);
        std::uint32_t error = ERROR_ACCESS_DENIED;  // a folder or a link: not a file of the install's
        if (standing[i] == Found::File) {
            // Held open without delete sharing by another program (the host program, running):
            // asked about, as long as the user wants to try again.
            while ((error = Rename(final, Below(layout_, file.aside))) == ERROR_SHARING_VIOLATION && askRetry(final)) {
            }
        }
        if (error == 0) error = TakeName(file);
        if (error != 0) {
            failedPath = final;
            return error;
        }
    }
    if (const std::uint32_t error = nameThose(); error != 0) return error;
    CloseOpenFiles();
    journal_.stage = JournalStage::Committed;
    if (const std::uint32_t error = WriteTheJournal(); error != 0) {
        failedPath = JournalPath(layout_);
        return error;
    }
    return 0;
}

void Transaction::Undo() {
    if (!open_) return;
    CloseOpenFiles();  // the staged files go, and open ones cannot
    if (journal_.stage != JournalStage::Staging) {
        // Backwards, each file as the commit left it.
        for (auto file = files_.rbegin(); file != files_.rend(); ++file) {
            if (file->replaced) continue;
            const std::string staged = Below(layout_, file->staged);
            const std::string final = Below(layout_, file->final);
            const std::string aside = Below(layout_, file->aside);
            if (Look(staged) == Found::File) {
                DeletePlainFile(staged);
            } else if (Look(final) == Found::File) {
                DeletePlainFile(final);  // the run put it there
            }
            if (!file->aside.empty() && Look(aside) == Found::File) Rename(aside, final);
        }
    }
    // Every staged file still at its temporary name, those replaced by a later one included.
    for (const StagedFile& file : files_) {
        const std::string staged = Below(layout_, file.staged);
        if (!file.staged.empty() && Look(staged) == Found::File) DeletePlainFile(staged);
    }
    RemoveMadeFolders(layout_, journal_);
    open_ = false;
}

void Transaction::End() {
    RemoveAsideFiles(layout_, JournalNow());
    RemoveJournal(layout_);
    open_ = false;
}

Recovery RecoverInterruptedRun(const InstallLayout& layout, const std::vector<std::string>& folders) {
    Recovery recovery;
    RemoveParentBeingMade(layout);
    JournalRead read = ReadJournal(layout);
    if (read.error != 0) {
        // A journal that stands but cannot be read is kept for the next run, and with it every
        // temporary name it may list.
        recovery.error = read.error;
        recovery.failedPath = JournalPath(layout);
        return recovery;
    }
    recovery.journal = std::move(read.journal);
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
            if (const std::uint32_t error = FinishRenames(layout, *journal, recovery.failedPath); error != 0) {
                // The commit is not finished: the journal stays, and the temporary names, which
                // are its staged files and the files moved aside; the next run goes on from there.
                recovery.error = error;
                return recovery;
            }
            RemoveAsideFiles(layout, *journal);
            RemoveJournal(layout);
            recovery.finished = true;
        }
    } else {
        // A journal being written when the run stopped, and nothing else of it.
        RemoveJournalBeingWritten(layout);
    }
    RemoveTemporaryNames(layout, temporaryFolders);
    platform::RemoveAbandonedPrivateFolders(texts::TempArchiveName);
    return recovery;
}

}  // namespace app
