// The install as a transaction, on a folder of the test's own: an upgrade put in place whole, or
// undone to the byte (contents, stamps, read-only attribute), a fresh install undone to nothing;
// a file held open by another program asked about and the run undone when it is given up; a run
// stopped at each stage of its journal finished or undone by the next; and the debris of stopped
// runs (temporary names, private folders) removed, and nothing else.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/install_layout.h"
#include "app/install_transaction.h"
#include "app/journal_storage.h"
#include "app/payload_directory.h"
#include "platform/files.h"
#include "platform/win32/private_folder.h"
#include "shell_test_support.h"
#include "zip/unzip/temporary_name.h"

namespace {

using shell_testing::FileExists;
using shell_testing::FolderExists;
using shell_testing::ReadSmallFile;

void Write(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(shell_testing::WriteFileBytes(path, bytes)) << path;
}

// A file's bytes, write time and attributes: what an undone run must give back.
struct FileState {
    std::string bytes;
    FILETIME written{};
    DWORD attributes = 0;
    bool operator==(const FileState& other) const {
        return bytes == other.bytes && CompareFileTime(&written, &other.written) == 0 && attributes == other.attributes;
    }
};

FileState StateOf(const std::string& path) {
    FileState state;
    state.bytes = ReadSmallFile(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        state.written = data.ftLastWriteTime;
        state.attributes = data.dwFileAttributes;
    }
    return state;
}

// Every name below a folder, relative, folders with a final '\'.
std::vector<std::string> Tree(const std::string& folder, const std::string& prefix = "") {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            names.push_back(prefix + name + "\\");
            for (const std::string& inner : Tree(folder + "\\" + name, prefix + name + "\\")) names.push_back(inner);
        } else {
            names.push_back(prefix + name);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::ranges::sort(names);
    return names;
}

std::vector<app::PayloadEntry> Payload(std::initializer_list<const char*> names) {
    std::vector<app::PayloadEntry> entries;
    for (const char* name : names) entries.push_back({name, 0, std::string(name).back() == '/'});
    return entries;
}

class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp_.path().empty());
        MakeTransaction();
    }
    // A transaction takes what stands at the install folder when it is made: each run makes its own.
    void MakeTransaction() { transaction_.emplace(app::LayoutOf(temp_.path() + "\\ZUB\\Brunelaque"), mostOpenFiles_); }
    const app::InstallLayout& Layout() const { return transaction_->Layout(); }
    std::string At(const std::string& relative) const { return Layout().folder + "\\" + relative; }

    // Version 1, as an earlier install left it: a read-only file among them.
    void InstallVersionOne() {
        ASSERT_TRUE(CreateDirectoryA(Layout().parent.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA(Layout().folder.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA(At("docs").c_str(), nullptr));
        Write(At("a.txt"), "a, version 1");
        Write(At("docs\\b.txt"), "b, version 1");
        Write(At("Desinstaller.exe"), "uninstaller 1");
        SetFileAttributesA(At("docs\\b.txt").c_str(), FILE_ATTRIBUTE_READONLY);
        Write(At("mine.txt"), "the user's");
    }

    // Version 2's files written under temporary names, as the engine stages them.
    void StageVersionTwo() {
        const std::map<std::string, std::string> files = {
            {"a.txt", "a, version 2"}, {"docs\\b.txt", "b, version 2"}, {"docs\\new\\c.txt", "c, new"},
            {"Desinstaller.exe", "uninstaller 2"}};
        std::uint32_t number = 0;
        for (const auto& [name, bytes] : files) {
            CreateDirectoryA(At("docs").c_str(), nullptr);
            CreateDirectoryA(At("docs\\new").c_str(), nullptr);
            char staged[MAX_PATH];
            ASSERT_TRUE(zip::TemporaryName(At(name).c_str(), number++, staged));
            Write(staged, bytes);
            transaction_->Stage(staged, At(name));
        }
    }

    // A file written under its temporary name and handed over still open, as the engine stages
    // its entries (platform/files.h, the same calls).
    void StageOpen(const std::string& name, const std::string& bytes, std::uint32_t attributes = 0) {
        char staged[MAX_PATH];
        ASSERT_TRUE(zip::TemporaryName(At(name).c_str(), nextNumber_++, staged));
        platform::File file;
        ASSERT_EQ(platform::CreateNew(staged, file), 0u) << staged;
        std::uint32_t written = 0;
        EXPECT_EQ(platform::WriteFile(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), written), 0u);
        EXPECT_EQ(platform::SetAttributes(file, attributes), 0u);
        transaction_->Stage(staged, At(name), file);
    }

    void Begin() {
        MakeTransaction();
        ASSERT_EQ(transaction_->Begin(app::PayloadFolders(Payload({"a.txt", "docs/b.txt", "docs/new/c.txt"})), "2.0",
                                      "Publisher", 36),
                  0u);
    }

    std::uint32_t Commit(bool retry = false) {
        std::string failed;
        return transaction_->Commit([&](const std::string& path) { return asked_.push_back(path), retry; }, failed);
    }

    void ExpectVersionTwoWhole() {
        EXPECT_EQ(ReadSmallFile(At("a.txt")), "a, version 2");
        EXPECT_EQ(ReadSmallFile(At("docs\\b.txt")), "b, version 2");
        EXPECT_EQ(ReadSmallFile(At("docs\\new\\c.txt")), "c, new");
        EXPECT_EQ(ReadSmallFile(At("Desinstaller.exe")), "uninstaller 2");
        EXPECT_EQ(ReadSmallFile(At("mine.txt")), "the user's");
        EXPECT_EQ(Tree(Layout().folder), (std::vector<std::string>{"Desinstaller.exe", "a.txt", "docs\\",
                                                                     "docs\\b.txt", "docs\\new\\", "docs\\new\\c.txt",
                                                                     "mine.txt"}));
        EXPECT_FALSE(FileExists(app::JournalPath(Layout())));
    }

    shell_testing::TempFolder temp_;
    std::size_t mostOpenFiles_ = app::Transaction::MostOpenFilesByDefault;
    // Version two staged over version one and its commit stopped by a file held open without
    // delete sharing (docs\\b.txt, which the commit moves aside): the holder's handle, for the
    // test to close; INVALID_HANDLE_VALUE when the file could not be held or the commit went through.
    HANDLE UpgradeStoppedInItsCommit() {
        InstallVersionOne();
        Begin();
        StageVersionTwo();
        const HANDLE held =
            CreateFileA(At("docs\\b.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (held != INVALID_HANDLE_VALUE && Commit() == 0) {
            CloseHandle(held);
            return INVALID_HANDLE_VALUE;
        }
        return held;
    }
    std::optional<app::Transaction> transaction_;
    std::uint32_t nextNumber_ = 0;
    std::vector<std::string> asked_;
};

TEST_F(TransactionTest, AnUpgradeTakesItsPlaceWholeReadOnlyFilesIncluded) {
    InstallVersionOne();
    Begin();
    EXPECT_TRUE(transaction_->IsUpgrade());
    StageVersionTwo();
    ASSERT_EQ(Commit(), 0u);
    transaction_->End();
    ExpectVersionTwoWhole();
}

TEST_F(TransactionTest, AnUndoneUpgradeGivesBackEveryFileToTheByte) {
    InstallVersionOne();
    const std::vector<std::string> before = Tree(Layout().folder);
    const FileState a = StateOf(At("a.txt"));
    const FileState b = StateOf(At("docs\\b.txt"));
    Begin();
    StageVersionTwo();
    ASSERT_EQ(Commit(), 0u);  // everything in place, then the entry fails: the run is undone
    transaction_->Undo();
    EXPECT_EQ(Tree(Layout().folder), before);
    EXPECT_EQ(StateOf(At("a.txt")), a);
    EXPECT_EQ(StateOf(At("docs\\b.txt")), b);
    EXPECT_NE(b.attributes & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(ReadSmallFile(At("Desinstaller.exe")), "uninstaller 1");
    EXPECT_FALSE(FileExists(app::JournalPath(Layout())));
}

TEST_F(TransactionTest, AnUndoneFreshInstallLeavesNothing) {
    Begin();
    EXPECT_FALSE(transaction_->IsUpgrade());
    ASSERT_TRUE(CreateDirectoryA(Layout().folder.c_str(), nullptr));
    StageVersionTwo();
    ASSERT_EQ(Commit(), 0u);
    transaction_->Undo();
    EXPECT_EQ(Tree(temp_.path()), std::vector<std::string>{});
}

TEST_F(TransactionTest, AFileInUseIsAskedAboutAndGivenUpUndoesTheRun) {
    InstallVersionOne();
    const std::vector<std::string> before = Tree(Layout().folder);
    Begin();
    StageVersionTwo();
    // Another program holds docs\b.txt open without delete sharing, as a running program holds its files.
    const HANDLE held =
        CreateFileA(At("docs\\b.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Commit(), static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(asked_, std::vector<std::string>{At("docs\\b.txt")});
    transaction_->Undo();
    CloseHandle(held);
    EXPECT_EQ(Tree(Layout().folder), before);
    EXPECT_EQ(ReadSmallFile(At("a.txt")), "a, version 1");
}

// The engine's files come still open: each is written through on its own handle and closed, a
// read-only one and one whose name comes again (the earlier file goes) among them. They are more
// than the transaction holds open at once: the first ones are written through and closed in a
// batch while staging and take their names by name, the others through their handles.
TEST_F(TransactionTest, FilesHandedOverOpenTakeTheirNamesAndAreClosed) {
    mostOpenFiles_ = 256;
    Begin();
    ASSERT_TRUE(CreateDirectoryA(Layout().folder.c_str(), nullptr));
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        name += ".txt";
        names.push_back(name);
        StageOpen(name, name + " bytes", i == 7 || i == 290 ? FILE_ATTRIBUTE_READONLY : 0);
    }
    StageOpen("f1.txt", "f1 again");
    ASSERT_EQ(Commit(), 0u);
    transaction_->End();
    std::ranges::sort(names);
    EXPECT_EQ(Tree(Layout().folder), names);
    for (const std::string& name : names) {
        EXPECT_EQ(ReadSmallFile(At(name)), name == "f1.txt" ? "f1 again" : name + " bytes");
        // No handle of the run's is left: the file opens without any sharing.
        const HANDLE alone = CreateFileA(At(name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(alone, INVALID_HANDLE_VALUE) << name;
        if (alone != INVALID_HANDLE_VALUE) CloseHandle(alone);
    }
    EXPECT_NE(GetFileAttributesA(At("f7.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_NE(GetFileAttributesA(At("f290.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(GetFileAttributesA(At("f8.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

// The files take their names several at once: one that cannot (its folder is not there) is the
// failure told, with its own final name, whatever the others did meanwhile (one file replaced by
// a later one of the same name among them); the run undone after it leaves nothing, neither the
// files named before it nor those still under temporary names.
TEST_F(TransactionTest, AFileThatCannotTakeItsNameIsToldAndTheRunUndone) {
    Begin();
    ASSERT_TRUE(CreateDirectoryA(Layout().folder.c_str(), nullptr));
    for (int i = 0; i < 64; ++i) {
        char staged[MAX_PATH];
        ASSERT_TRUE(zip::TemporaryName(At("f.txt").c_str(), nextNumber_++, staged));
        platform::File file;
        ASSERT_EQ(platform::CreateNew(staged, file), 0u) << staged;
        std::uint32_t written = 0;
        EXPECT_EQ(platform::WriteFile(file, "bytes", 5, written), 0u);
        // The first file's name comes again: the later file takes its place.
        const std::string name = (i == 41 ? "gone\\f" : "f") + std::to_string(i == 0 ? 3 : i) + ".txt";
        transaction_->Stage(staged, At(name), file);
    }
    std::string failed;
    EXPECT_EQ(transaction_->Commit([](const std::string&) { return false; }, failed),
              static_cast<std::uint32_t>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(failed, At("gone\\f41.txt"));
    transaction_->Undo();
    EXPECT_EQ(Tree(temp_.path()), std::vector<std::string>{});
}

// Undone before its commit, with the staged files still open: they are closed and go.
TEST_F(TransactionTest, AnUndoneRunClosesTheFilesItHoldsOpenAndLeavesNothing) {
    Begin();
    ASSERT_TRUE(CreateDirectoryA(Layout().folder.c_str(), nullptr));
    StageOpen("a.txt", "a");
    StageOpen("b.txt", "b", FILE_ATTRIBUTE_READONLY);
    transaction_->Undo();
    EXPECT_EQ(Tree(temp_.path()), std::vector<std::string>{});
}

// Stopped while the files were written: the next run takes them away; nothing had its name.
TEST_F(TransactionTest, ARunStoppedWhileStagingIsUndoneByTheNext) {
    InstallVersionOne();
    const std::vector<std::string> before = Tree(Layout().folder);
    Begin();
    StageVersionTwo();
    const app::Recovery recovery = app::RecoverInterruptedRun(Layout(), {"docs", "docs\\new"});
    ASSERT_TRUE(recovery.journal.has_value());
    EXPECT_FALSE(recovery.finished);
    EXPECT_EQ(Tree(Layout().folder), before);
    EXPECT_FALSE(FileExists(app::JournalPath(Layout())));
}

// Stopped in the middle of the commit (a file held open, the program killed at the question):
// the next run puts the rest in place.
TEST_F(TransactionTest, ARunStoppedInItsCommitIsFinishedByTheNext) {
    const HANDLE held = UpgradeStoppedInItsCommit();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    CloseHandle(held);
    const app::Recovery recovery = app::RecoverInterruptedRun(Layout(), {});
    EXPECT_TRUE(recovery.finished);
    ExpectVersionTwoWhole();
}

// Stopped in its commit, and the file that was to be moved still held when the next run comes:
// that run finishes nothing it cannot, keeps the journal with every file it names, and the one
// after it, the file let go, puts the rest in place.
TEST_F(TransactionTest, ACommitThatCannotBeFinishedIsKeptForTheNextRun) {
    const HANDLE held = UpgradeStoppedInItsCommit();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::vector<std::string> stopped = Tree(Layout().folder);
    const app::Recovery kept = app::RecoverInterruptedRun(Layout(), {"docs", "docs\\new"});
    CloseHandle(held);
    EXPECT_FALSE(kept.finished);
    EXPECT_EQ(kept.error, static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(kept.failedPath, At("docs\\b.txt"));
    EXPECT_TRUE(FileExists(app::JournalPath(Layout())));
    EXPECT_EQ(ReadSmallFile(At("docs\\b.txt")), "b, version 1");
    // Every staged file and every file moved aside still stands, under its temporary name.
    EXPECT_EQ(Tree(Layout().folder), stopped);

    const app::Recovery recovery = app::RecoverInterruptedRun(Layout(), {"docs", "docs\\new"});
    EXPECT_EQ(recovery.error, 0u);
    EXPECT_TRUE(recovery.finished);
    ExpectVersionTwoWhole();
}

TEST_F(TransactionTest, ARunStoppedAfterItsCommitIsFinishedByTheNext) {
    InstallVersionOne();
    Begin();
    StageVersionTwo();
    ASSERT_EQ(Commit(), 0u);
    const app::Recovery recovery = app::RecoverInterruptedRun(Layout(), {});
    EXPECT_TRUE(recovery.finished);
    ExpectVersionTwoWhole();
}

// Stopped while it made the missing parent folder: the folder under its other name, with the
// first journal or a part of it, is all there is, and it goes.
TEST_F(TransactionTest, AParentFolderLeftHalfMadeGoes) {
    const std::string making = app::ParentBeingMade(Layout());
    ASSERT_TRUE(CreateDirectoryA(making.c_str(), nullptr));
    Write(making + "\\Brunelaque.journal.new", "stage\tstag");
    app::RecoverInterruptedRun(Layout(), {});
    EXPECT_EQ(Tree(temp_.path()), std::vector<std::string>{});

    // A run that makes it leaves the parent with its journal, and nothing under the other name.
    Begin();
    EXPECT_TRUE(FileExists(app::JournalPath(Layout())));
    EXPECT_EQ(Tree(temp_.path()), (std::vector<std::string>{"ZUB\\", "ZUB\\Brunelaque.journal"}));
}

// An install folder so deep that the uninstaller's path leaves no room for a temporary name: the
// uninstaller is not staged, for that reason, and no name is left for the undo to remove.
TEST_F(TransactionTest, NoRoomForTheUninstallersTemporaryNameStagesNothing) {
    const std::string deep = temp_.path() + "\\" + std::string(250 - temp_.path().size(), 'd');
    transaction_.emplace(app::LayoutOf(deep), mostOpenFiles_);
    ASSERT_GT(Layout().uninstaller.size(), static_cast<std::size_t>(MAX_PATH - 1));
    EXPECT_EQ(transaction_->StageUninstaller(), static_cast<std::uint32_t>(ERROR_FILENAME_EXCED_RANGE));
    transaction_->Undo();
    EXPECT_EQ(Tree(temp_.path()), std::vector<std::string>{});
}

// The folders of a layout that stand are spelt as the disk spells them, the rest as given; paths
// below the spelt folder are shown with the layout's own spelling again.
TEST(InstallLayoutTest, FoldersThatStandAreSpeltAsOnTheDisk) {
    const shell_testing::TempFolder root;
    const std::size_t rootLength = root.path().size();
    ASSERT_TRUE(CreateDirectoryA((root.path() + "\\Mixed Case").c_str(), nullptr));
    const app::InstallLayout shown = app::LayoutOf(root.path() + "\\mIXED cASE\\Not Yet");
    const app::InstallLayout spelt = app::SpeltAsOnDisk(shown);
    EXPECT_EQ(spelt.folder.substr(rootLength), "\\Mixed Case\\Not Yet");
    EXPECT_EQ(lstrcmpiA(spelt.folder.c_str(), shown.folder.c_str()), 0) << spelt.folder;
    EXPECT_EQ(spelt.parent.substr(rootLength), "\\Mixed Case");
    EXPECT_EQ(spelt.uninstaller, spelt.folder + "\\Desinstaller.exe");
    EXPECT_EQ(app::AsShown(shown, spelt, spelt.folder + "\\a\\b.txt"), shown.folder + "\\a\\b.txt");
    EXPECT_EQ(app::AsShown(shown, spelt, "D:\\elsewhere\\b.txt"), "D:\\elsewhere\\b.txt");
    // A name that is a pattern is never looked up as one.
    const app::InstallLayout pattern = app::LayoutOf(root.path() + "\\mIXED*");
    EXPECT_EQ(app::SpeltAsOnDisk(pattern).folder.substr(rootLength), "\\mIXED*");
}

// Temporary names that stopped runs left, however many, go; names of another pattern, folders
// and links stay.
TEST_F(TransactionTest, DebrisOfStoppedRunsGoesAndNothingElse) {
    InstallVersionOne();
    for (int number = 0; number < 20; ++number) {
        char name[MAX_PATH];
        ASSERT_TRUE(zip::TemporaryName(At("docs\\x").c_str(), static_cast<std::uint32_t>(number), name));
        Write(name, "left by a stopped run");
    }
    Write(At("~notes.tmp"), "the user's");
    ASSERT_TRUE(CreateDirectoryA(At("~2.tmp").c_str(), nullptr));
    Write(At("~3.tmp"), "left in the install folder itself");
    app::RecoverInterruptedRun(Layout(), {"docs"});
    EXPECT_EQ(Tree(Layout().folder), (std::vector<std::string>{"Desinstaller.exe", "a.txt", "docs\\", "docs\\b.txt",
                                                                 "mine.txt", "~2.tmp\\", "~notes.tmp"}));
}

// The archive's private folders that stopped runs left go; one that holds anything else stays,
// and so does a folder of another name. They are looked for in a %TEMP% of the test's own,
// removed with what is left in it however the test ends.
TEST_F(TransactionTest, AbandonedPrivateFoldersGoAndNothingElse) {
    const shell_testing::TempPathRedirect redirect(temp_.path());
    ASSERT_TRUE(redirect.active());
    const std::string temp = temp_.path() + "\\";
    const std::string abandoned = temp + "Brunelaque-0A1B2C3D";
    const std::string empty = temp + "Brunelaque-0A1B2C3E";
    const std::string other = temp + "Brunelaque-0A1B2C3F";
    const std::string unlike = temp + "Brunelaque-notours";
    for (const std::string& folder : {abandoned, empty, other, unlike}) ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    Write(abandoned + "\\Zip.dat", "an archive");
    Write(other + "\\Zip.dat", "an archive");
    Write(other + "\\else.txt", "something else");
    Write(unlike + "\\Zip.dat", "an archive");
    platform::RemoveAbandonedPrivateFolders("Zip.dat");
    EXPECT_FALSE(FolderExists(abandoned));
    EXPECT_FALSE(FolderExists(empty));
    EXPECT_TRUE(FileExists(other + "\\Zip.dat"));
    EXPECT_TRUE(FileExists(unlike + "\\Zip.dat"));
}

}  // namespace
