// What only Windows shows of entry extraction and the driver: drive prefixes in the folder walk,
// the current folder left at the deepest level, local-time stamps through SetFileTime, attributes
// through SetFileAttributesA, and the file layer's error codes.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/zip_writer.h"
#include "tests/win32/shell_test_support.h"
#include "zip/unpack.h"
#include "zip/unzip/entry_time.h"
#include "zip/unzip/extract.h"
#include "zip/unzip/streams.h"

namespace {

using test_support::BuildZip;
using test_support::Entry;

// The buffer starts zeroed, so a failed call gives an empty string. Windows reports the folder
// without a closing backslash, except at a drive's root, which is why the tests compare with root_
// + "a\\b" and not "a\\b\\".
std::string CurrentFolder() {
    char buffer[MAX_PATH + 1] = {};
    GetCurrentDirectoryA(sizeof buffer, buffer);
    return buffer;
}

// Ignores case, as Windows does for paths: the same folder may be reported in another case than
// the one it was asked for in.
bool SameText(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

// A fresh folder under the temporary folder (ending in '\'), removed with everything in it at
// the end; the current folder is put back too.
class Win32ExtractTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = CurrentFolder();
        char temp[MAX_PATH + 1] = {};
        ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
        // GetTempPathA ends its path with a backslash, so the name is appended directly. The
        // process id separates programs running side by side, and the tick count the tests of one
        // program; CreateDirectoryA fails on an existing folder, so the assertion below guarantees
        // an empty start.
        root_ = std::string(temp) + "bq" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(GetTickCount()) + "\\";
        ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr));
        zip::State.BusyFlag = false;
    }
    void TearDown() override {
        // Has to come first: the tests leave the current folder somewhere under root_, and Windows
        // does not remove a folder that is a process's current one.
        SetCurrentDirectoryA(saved_.c_str());
        shell_testing::RemoveTree(root_.substr(0, root_.size() - 1));
    }

    // Returns a full path, which stays valid when an extraction moves the current folder. A second
    // call in the same test overwrites test.zip through CREATE_ALWAYS; LocalTimeStamps relies on
    // that.
    std::string Archive(const std::vector<Entry>& entries) {
        const std::string path = root_ + "test.zip";
        const std::string bytes = BuildZip(entries);
        HANDLE file =
            CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        // The file was opened with share mode 0, so nobody else can open it until this handle is
        // closed.
        CloseHandle(file);
        return path;
    }

    // A file that cannot be opened gives "<missing>", which keeps it apart from an empty one. At
    // most 65536 bytes are read, far more than the few the tests write.
    static std::string Contents(const std::string& path) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return "<missing>";
        std::string bytes(65536, '\0');
        DWORD got = 0;
        ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
        CloseHandle(file);
        bytes.resize(got);
        return bytes;
    }

    std::string root_;
    std::string saved_;
};

TEST_F(Win32ExtractTest, DrivePrefixAndDeepestFolder) {
    // A temporary folder on a network share would have no drive letter, and the test would then
    // not exercise the prefix.
    ASSERT_EQ(root_[1], ':');
    const std::string archive = Archive({{"a.txt", "walked"}});
    ASSERT_EQ(zip::ExtractEntry(archive.c_str(), (root_ + "a\\b\\c.txt").c_str(), 0, 0, 0, 0), zip::ExtractOk);
    EXPECT_EQ(Contents(root_ + "a\\b\\c.txt"), "walked");
    // The walk enters each level it makes and does not go back, so a relative path used after the
    // call resolves under a\b.
    EXPECT_TRUE(SameText(CurrentFolder(), root_ + "a\\b"));

    // A folder path: the levels are made and entered, nothing else happens.
    ASSERT_EQ(zip::ExtractEntry(archive.c_str(), (root_ + "d\\e\\").c_str(), 0, 0, 0, 0), zip::ExtractOk);
    EXPECT_TRUE(SameText(CurrentFolder(), root_ + "d\\e"));
    EXPECT_EQ(GetFileAttributesA((root_ + "d\\e").c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
}

// Without a drive prefix a path that begins with '\' stops the walk at its first, empty token.
TEST_F(Win32ExtractTest, RootedPathWithoutDriveStopsTheWalk) {
    const std::string archive = Archive({{"a.txt", "x"}});
    // Drops the two characters of the drive: "C:\Temp\bq1_2\" becomes "\Temp\bq1_2\m\f.txt".
    const std::string withoutDrive = root_.substr(2) + "m\\f.txt";
    ASSERT_EQ(withoutDrive[0], '\\');
    // Windows resolves a path without a drive on the current drive. Moving to root_ makes that the
    // right one, so the path would name root_ + "m\\f.txt" if the walk accepted it.
    SetCurrentDirectoryA(root_.c_str());
    EXPECT_EQ(zip::ExtractEntry(archive.c_str(), withoutDrive.c_str(), 0, 0, 0, 0), zip::ExtractWriteFailed);
    EXPECT_EQ(GetFileAttributesA((root_ + "m").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Four characters hold the letter, the colon, a backslash and the terminator. Whatever follows the
// colon is ignored and the letter keeps its case: "x:rest" gives "x:\".
TEST_F(Win32ExtractTest, FirstTokenRoot) {
    char root[4];
    EXPECT_TRUE(platform::FirstTokenRoot("C:", root));
    EXPECT_STREQ(root, "C:\\");
    EXPECT_TRUE(platform::FirstTokenRoot("x:rest", root));
    EXPECT_STREQ(root, "x:\\");
    EXPECT_FALSE(platform::FirstTokenRoot("", root));
    EXPECT_FALSE(platform::FirstTokenRoot("dir", root));
}

// The DOS time is local time: read back through the local-time conversion it is unchanged.
TEST_F(Win32ExtractTest, LocalTimeStamps) {
    struct Case {
        std::uint32_t dos;
        WORD year, month, day, hour, minute, second;
    };
    // The high word packs years since 1980, month and day in 7, 4 and 5 bits; the low word hour,
    // minute and half seconds in 5, 6 and 5. 0x3AEF is 29, 7, 15, so 15 July 2009; 0x6DBD is 13,
    // 45, 29, so 13:45:58. Seconds are therefore even in each case.
    const Case cases[] = {
        {0x00210000, 1980, 1, 1, 0, 0, 0},
        {0x3AEF6DBD, 2009, 7, 15, 13, 45, 58},
        {0x585D6001, 2024, 2, 29, 12, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dos);
        const std::string archive = Archive({{.name = "t.txt", .data = "time", .dosDateTime = c.dos}});
        const std::string output = root_ + "t.txt";
        ASSERT_EQ(zip::ExtractEntry(archive.c_str(), output.c_str(), 0, 0, 0, 0), zip::ExtractOk);
        EXPECT_EQ(zip::LastFileError, 0u);
        HANDLE file = CreateFileA(output.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        FILETIME written{}, local{};
        GetFileTime(file, nullptr, nullptr, &written);
        CloseHandle(file);
        // This conversion applies the offset from UTC in force today, not the one of the stamp's
        // own date. July and February both come back unchanged only if the stamp was set with that
        // same offset.
        FileTimeToLocalFileTime(&written, &local);
        SYSTEMTIME fields{};
        FileTimeToSystemTime(&local, &fields);
        EXPECT_EQ(
            (std::vector<WORD>{fields.wYear, fields.wMonth, fields.wDay, fields.wHour, fields.wMinute, fields.wSecond}),
            (std::vector<WORD>{c.year, c.month, c.day, c.hour, c.minute, c.second}));
    }
}

TEST_F(Win32ExtractTest, AttributesOfTheExtractedFile) {
    const std::string archive = Archive({{"a.txt", "attributes"}});
    const std::string output = root_ + "ro.txt";
    ASSERT_EQ(
        zip::ExtractEntry(archive.c_str(), output.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 0, 0, 0),
        zip::ExtractOk);
    // Compares just the two bits asked for, as the file system may add others, such as the archive
    // bit.
    const DWORD attributes = GetFileAttributesA(output.c_str());
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(zip::LastFileError, 0u);

    // The driver passes 0: no read-only, hidden or system bit, whatever the archive says.
    zip::UnpackArchive(archive, root_ + "T\\");
    // INVALID_FILE_ATTRIBUTES has all bits set, so this also fails when the file was not extracted
    // at all.
    EXPECT_EQ(GetFileAttributesA((root_ + "T\\a.txt").c_str()) &
                  (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              0u);
}

// A missing last component and a missing parent folder give different codes when a file is opened,
// while changing to a missing folder gives the file code. Deleting a folder as a file is refused
// as access denied.
TEST_F(Win32ExtractTest, FileLayerCodes) {
    platform::File file;
    EXPECT_EQ(platform::OpenForReading((root_ + "missing.txt").c_str(), file), platform::ErrorFileNotFound);
    EXPECT_EQ(platform::OpenForReading((root_ + "nofolder\\x.txt").c_str(), file), platform::ErrorPathNotFound);
    EXPECT_EQ(platform::CreateForWriting((root_ + "nofolder\\x.txt").c_str(), file), platform::ErrorPathNotFound);
    EXPECT_EQ(platform::ChangeFolder((root_ + "nofolder").c_str()), platform::ErrorFileNotFound);
    ASSERT_EQ(platform::MakeFolder((root_ + "made").c_str()), 0u);
    EXPECT_EQ(platform::MakeFolder((root_ + "made").c_str()), platform::ErrorAlreadyExists);
    EXPECT_EQ(platform::RemoveFile((root_ + "made").c_str()), platform::ErrorAccessDenied);
    // The same object went through three failed opens and must not look open after them.
    EXPECT_FALSE(file.IsOpen());
}

// The installer's sequence on a stored payload: folders, nested files, the target's parents.
TEST_F(Win32ExtractTest, DriverUnpacksStoredPayload) {
    // "docs/" has its own entry, but nothing announces "bin/sub/", so the driver must make those
    // levels from the file's name.
    const std::string archive =
        Archive({{"docs/", ""}, {"docs/readme.txt", "lisez-moi"}, {"bin/sub/tool.dat", "data"}, {"top.txt", "top"}});
    const std::string target = root_ + "Program files\\ZUB\\Brunelaque\\";
    zip::UnpackArchive(archive, target);
    EXPECT_EQ(Contents(target + "docs\\readme.txt"), "lisez-moi");
    EXPECT_EQ(Contents(target + "bin\\sub\\tool.dat"), "data");
    EXPECT_EQ(Contents(target + "top.txt"), "top");
}

// On Windows a name with a device component is skipped like a rooted one ("NUL" would swallow
// the data, "COM1.txt" open a serial port); a damaged entry leaves the file of its name as it
// was and a good one replaces it through MoveFileExA, read-only files excepted; no temporary
// file stays behind.
TEST_F(Win32ExtractTest, DriverOnHostileNames) {
    Entry damaged{"keep.txt", "damaged"};
    damaged.localCrc = 1;
    const std::string archive = Archive({{"NUL", "swallowed"},
                                         {"sub/com1.txt", "serial"},
                                         {"aux/", ""},
                                         {"nul.tar.gz", "x"},
                                         {"console.txt", "not a device"},
                                         damaged,
                                         {"replace.txt", "new"},
                                         {"ro.txt", "new"}});
    const std::string target = root_ + "T\\";
    ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
    for (const char* name : {"keep.txt", "replace.txt", "ro.txt"}) {
        HANDLE file = CreateFileA((target + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, "old", 3, &written, nullptr);
        CloseHandle(file);
    }
    ASSERT_TRUE(SetFileAttributesA((target + "ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));

    struct Seen {
        std::string name;
        zip::EntryOutcome outcome;
        zip::ExtractResult result;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> reported;
    zip::UnpackArchiveReporting(
        archive, target,
        [&](const std::string& name, zip::EntryOutcome outcome, zip::ExtractResult result, std::uint32_t) {
            reported.push_back({name, outcome, result});
        });
    const auto skipped = [](const char* name) {
        return Seen{name, zip::EntryOutcome::SkippedUnsafeName, zip::ExtractOk};
    };
    const auto extracted = [](const char* name, zip::ExtractResult result) {
        return Seen{name, zip::EntryOutcome::Extracted, result};
    };
    const std::vector<Seen> expected = {
        skipped("NUL"),
        skipped("sub\\com1.txt"),
        skipped("aux\\"),
        skipped("nul.tar.gz"),
        extracted("console.txt", zip::ExtractOk),
        extracted("keep.txt", zip::ExtractCrcMismatch),
        extracted("replace.txt", zip::ExtractOk),
        extracted("ro.txt", zip::ExtractWriteFailed),
    };
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(Contents(target + "console.txt"), "not a device");
    EXPECT_EQ(Contents(target + "keep.txt"), "old");
    EXPECT_EQ(Contents(target + "replace.txt"), "new");
    EXPECT_EQ(Contents(target + "ro.txt"), "old");
    EXPECT_EQ(GetFileAttributesA((target + "sub").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA((target + "~0.tmp").c_str()), INVALID_FILE_ATTRIBUTES);
    SetFileAttributesA((target + "ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
