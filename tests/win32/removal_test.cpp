// The removal's file rules on a folder of the test's own: the payload's files and folders go,
// deepest first, each folder once empty; a file of the user's keeps its folder; a link at a
// payload folder's name is neither followed nor removed; the parent goes only when the install
// made it; the uninstaller that is not running goes with the rest.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/install_layout.h"
#include "app/payload_directory.h"
#include "app/registration.h"
#include "app/uninstall.h"
#include "shell_test_support.h"

namespace {

using shell_testing::FileExists;
using shell_testing::FolderExists;
using shell_testing::WriteFileBytes;

std::vector<app::PayloadEntry> Payload(std::initializer_list<const char*> names) {
    std::vector<app::PayloadEntry> entries;
    for (const char* name : names) {
        app::PayloadEntry entry;
        entry.name = name;
        entry.folder = entry.name.back() == '/';
        entries.push_back(entry);
    }
    return entries;
}

// Wine's unix name for a Windows path (kernel32's wine_get_unix_file_name); empty on Windows.
std::string UnixName(const std::string& path) {
    using UnixNameFunction = char*(CDECL*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixNameFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr) return {};
    const std::wstring wide(path.begin(), path.end());
    char* name = unixName(wide.c_str());
    if (name == nullptr) return {};
    std::string result(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// A symbolic link to a folder. Wine 8's CreateSymbolicLink reports success and makes nothing; a
// symbolic link on the unix side is what Wine shows as one, so there it is made by ln, which
// Wine starts as the unix program it is.
bool MakeFolderLink(const std::string& link, const std::string& target) {
    if (CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) &&
        GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const std::string unixTarget = UnixName(target);
    const std::string unixLink = UnixName(link);
    if (unixTarget.empty() || unixLink.empty()) return false;
    std::string command = "/bin/ln -s \"" + unixTarget + "\" \"" + unixLink + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA("Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The handle Wine gives for a unix program does not wait for its end: look for the link.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const DWORD attributes = GetFileAttributesA(link.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        Sleep(50);
    }
    return false;
}

class RemovalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp_.path().empty());
        parent_ = temp_.path() + "\\ZUB";
        layout_ = app::LayoutOf(parent_ + "\\Brunelaque");
        ASSERT_TRUE(CreateDirectoryA(parent_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA(layout_.folder.c_str(), nullptr));
    }
    void Folder(const std::string& relative) {
        ASSERT_TRUE(CreateDirectoryA((layout_.folder + "\\" + relative).c_str(), nullptr)) << relative;
    }
    void File(const std::string& relative) {
        ASSERT_TRUE(WriteFileBytes(layout_.folder + "\\" + relative, "bytes")) << relative;
    }
    std::string At(const std::string& relative) const { return layout_.folder + "\\" + relative; }

    shell_testing::TempFolder temp_;
    std::string parent_;
    app::InstallLayout layout_;
};

TEST_F(RemovalTest, RemovesWhatTheInstallMadeDeepestFirstAndTheParentItMade) {
    Folder("sub");
    Folder("sub\\deep");
    File("a.txt");
    File("sub\\b.txt");
    File("sub\\deep\\c.txt");
    ASSERT_TRUE(WriteFileBytes(layout_.uninstaller, "uninstaller"));
    // Read-only files of the install go too.
    SetFileAttributesA(At("a.txt").c_str(), FILE_ATTRIBUTE_READONLY);

    app::InstallRecord record;
    record.madeParentFolder = true;
    const auto notRemoved =
        app::RemoveInstall(Payload({"sub/", "sub/deep/", "a.txt", "sub/b.txt", "sub/deep/c.txt"}), layout_, record);

    EXPECT_TRUE(notRemoved.empty()) << notRemoved.front().path;
    EXPECT_FALSE(FolderExists(layout_.folder));
    EXPECT_FALSE(FolderExists(parent_));
}

TEST_F(RemovalTest, KeepsTheUsersFilesTheirFoldersAndAParentItDidNotMake) {
    Folder("sub");
    Folder("sub\\deep");
    File("sub\\b.txt");
    File("sub\\deep\\c.txt");
    File("sub\\mine.txt");  // the user's, not in the payload

    const auto notRemoved = app::RemoveInstall(Payload({"sub/b.txt", "sub/deep/c.txt"}), layout_, {});

    EXPECT_TRUE(notRemoved.empty()) << notRemoved.front().path;
    EXPECT_FALSE(FileExists(At("sub\\b.txt")));
    EXPECT_FALSE(FolderExists(At("sub\\deep")));
    EXPECT_TRUE(FileExists(At("sub\\mine.txt")));
    EXPECT_TRUE(FolderExists(layout_.folder));

    // Once the user's file is gone, a second removal takes the folders; the parent stays, since
    // the install did not make it.
    ASSERT_TRUE(DeleteFileA(At("sub\\mine.txt").c_str()));
    EXPECT_TRUE(app::RemoveInstall(Payload({"sub/b.txt", "sub/deep/c.txt"}), layout_, {}).empty());
    EXPECT_FALSE(FolderExists(layout_.folder));
    EXPECT_TRUE(FolderExists(parent_));
}

TEST_F(RemovalTest, ALinkInTheWayIsNeitherFollowedNorRemoved) {
    const std::string outside = temp_.path() + "\\outside";
    ASSERT_TRUE(CreateDirectoryA(outside.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(outside + "\\x.txt", "not the install's"));
    ASSERT_TRUE(MakeFolderLink(At("linked"), outside));
    File("a.txt");

    const auto notRemoved = app::RemoveInstall(Payload({"linked/", "linked/x.txt", "a.txt"}), layout_, {});

    EXPECT_TRUE(notRemoved.empty()) << notRemoved.front().path;
    EXPECT_FALSE(FileExists(At("a.txt")));
    EXPECT_TRUE(FileExists(outside + "\\x.txt"));
    EXPECT_NE(GetFileAttributesA(At("linked").c_str()), INVALID_FILE_ATTRIBUTES);
    // The link keeps the install folder, and so its parent.
    EXPECT_TRUE(FolderExists(layout_.folder));
    RemoveDirectoryA(At("linked").c_str());
}

// What stands at the install folder's own name (here a link, as Wine shows a mounted volume too)
// is where the install wrote: the removal takes the payload's files and folders from it, and
// leaves the user's file, the name itself and the parent that holds it.
TEST_F(RemovalTest, WhatIsMountedAtTheInstallFolderIsEmptiedOfThePayloadAndStays) {
    const std::string mounted = temp_.path() + "\\mounted";
    ASSERT_TRUE(CreateDirectoryA(mounted.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((mounted + "\\sub").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(mounted + "\\a.txt", "the install's"));
    ASSERT_TRUE(WriteFileBytes(mounted + "\\sub\\b.txt", "the install's"));
    ASSERT_TRUE(WriteFileBytes(mounted + "\\mine.txt", "the user's"));
    ASSERT_TRUE(RemoveDirectoryA(layout_.folder.c_str()));
    ASSERT_TRUE(MakeFolderLink(layout_.folder, mounted));

    app::InstallRecord record;
    record.madeParentFolder = true;
    const auto notRemoved = app::RemoveInstall(Payload({"sub/", "a.txt", "sub/b.txt"}), layout_, record);
    EXPECT_TRUE(notRemoved.empty()) << notRemoved.front().path;
    EXPECT_FALSE(FileExists(mounted + "\\a.txt"));
    EXPECT_FALSE(FolderExists(mounted + "\\sub"));
    EXPECT_TRUE(FileExists(mounted + "\\mine.txt"));
    EXPECT_NE(GetFileAttributesA(layout_.folder.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "the name went";
    EXPECT_TRUE(FolderExists(parent_));
    RemoveDirectoryA(layout_.folder.c_str());
}

}  // namespace
