// The Windows file layer's guards: only disk files open as archives (a device name opens the
// device), CREATE_NEW for a name that must be fresh, MoveFileExA over an existing name but never
// over the file being read, told apart from another by volume and file number.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"

namespace {

class Win32FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
        root_ = std::string(temp) + "files_test_" + std::to_string(GetCurrentProcessId()) + "\\";
        ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    void TearDown() override {
        for (const char* name : {"a.txt", "b.txt", "ro.txt", "hard.txt", "other.txt", "free.txt"}) {
            SetFileAttributesA((root_ + name).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA((root_ + name).c_str());
        }
        RemoveDirectoryA((root_ + "sub").c_str());
        RemoveDirectoryA(root_.c_str());
    }

    void Write(const std::string& name, const std::string& bytes) {
        platform::FileOwner file;
        ASSERT_EQ(platform::CreateForWriting((root_ + name).c_str(), file.get()), 0u);
        std::uint32_t written = 0;
        ASSERT_EQ(platform::WriteFile(file.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()), written), 0u);
    }
    std::string Read(const std::string& name) {
        platform::FileOwner file;
        if (platform::OpenForReading((root_ + name).c_str(), file.get()) != 0) return "<none>";
        char buffer[64];
        std::uint32_t got = 0;
        platform::ReadFile(file.get(), buffer, sizeof buffer, got);
        return std::string(buffer, got);
    }

    std::string root_;
};

// CON would wait for the console's input, NUL reads as empty: neither is an archive. (CON
// without a console does not open at all: ERROR_INVALID_HANDLE under Wine 8.0.)
TEST_F(Win32FilesTest, OnlyDiskFilesOpenForReading) {
    for (const char* device : {"NUL", "nul.txt", "\\\\.\\NUL", "CON"}) {
        SCOPED_TRACE(device);
        platform::FileOwner file;
        const std::uint32_t error = platform::OpenForReading(device, file.get());
        if (device[0] != 'C') {
            EXPECT_EQ(error, platform::ErrorAccessDenied);
        }
        EXPECT_NE(error, 0u);
        EXPECT_FALSE(file.get().IsOpen());
    }
    Write("a.txt", "disk");
    EXPECT_EQ(Read("a.txt"), "disk");
}

TEST_F(Win32FilesTest, CreateNewAndReplace) {
    {
        platform::FileOwner file;
        ASSERT_EQ(platform::CreateNew((root_ + "a.txt").c_str(), file.get()), 0u);
        std::uint32_t written = 0;
        ASSERT_EQ(platform::WriteFile(file.get(), "new", 3, written), 0u);
    }
    platform::FileOwner again;
    EXPECT_EQ(platform::CreateNew((root_ + "a.txt").c_str(), again.get()), platform::ErrorFileExists);
    EXPECT_EQ(Read("a.txt"), "new");

    Write("b.txt", "old");
    EXPECT_EQ(platform::MoveFileOver((root_ + "a.txt").c_str(), (root_ + "b.txt").c_str()), 0u);
    EXPECT_EQ(Read("b.txt"), "new");
    EXPECT_EQ(Read("a.txt"), "<none>");

    // A read-only file and a folder are not replaced.
    Write("a.txt", "again");
    Write("ro.txt", "kept");
    ASSERT_TRUE(SetFileAttributesA((root_ + "ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(platform::MoveFileOver((root_ + "a.txt").c_str(), (root_ + "ro.txt").c_str()),
              platform::ErrorAccessDenied);
    ASSERT_TRUE(CreateDirectoryA((root_ + "sub").c_str(), nullptr));
    EXPECT_NE(platform::MoveFileOver((root_ + "a.txt").c_str(), (root_ + "sub").c_str()), 0u);
    EXPECT_EQ(Read("ro.txt"), "kept");
    EXPECT_EQ(Read("a.txt"), "again");

    // The file being read (the archive) is not replaced, under its name or a hard link's; a free
    // name and another file are taken.
    ASSERT_TRUE(CreateHardLinkA((root_ + "hard.txt").c_str(), (root_ + "b.txt").c_str(), nullptr)) << GetLastError();
    platform::FileOwner open;
    ASSERT_EQ(platform::OpenForReading((root_ + "b.txt").c_str(), open.get()), 0u);
    for (const char* kept : {"b.txt", "hard.txt"}) {
        SCOPED_TRACE(kept);
        EXPECT_EQ(platform::MoveFileOver((root_ + "a.txt").c_str(), (root_ + kept).c_str(), open.get()),
                  platform::ErrorAccessDenied);
        EXPECT_EQ(Read(kept), "new");
    }
    Write("other.txt", "other");
    EXPECT_EQ(platform::MoveFileOver((root_ + "a.txt").c_str(), (root_ + "other.txt").c_str(), open.get()), 0u);
    EXPECT_EQ(Read("other.txt"), "again");
    EXPECT_EQ(platform::MoveFileOver((root_ + "other.txt").c_str(), (root_ + "free.txt").c_str(), open.get()), 0u);
    EXPECT_EQ(Read("free.txt"), "again");
    EXPECT_EQ(Read("b.txt"), "new");
}

// The engine opens its archive again for every entry while the driver holds it open: the handle
// it closes is kept and taken back, at once by the same absolute name (the driver's handle shares
// no writing, so the bytes cannot have changed, whatever happens to the attributes), by a relative
// name only while the name shows the file unchanged; the kept handles go with the driver's. Then
// nothing holds the file any more.
TEST_F(Win32FilesTest, ArchiveHandleKeptWhileTheDriverReads) {
    Write("a.txt", "archive");
    const std::string path = root_ + "a.txt";
    platform::File driver;
    ASSERT_EQ(platform::OpenForReading(path.c_str(), driver), 0u);
    platform::File engine;
    ASSERT_EQ(platform::OpenForReading(path.c_str(), engine), 0u);
    const std::intptr_t kept = engine.native;
    platform::CloseFile(engine);
    ASSERT_EQ(platform::OpenForReading(path.c_str(), engine), 0u);
    EXPECT_EQ(engine.native, kept);
    EXPECT_EQ(Read("a.txt"), "archive");  // a third reader, while the engine's handle is in use
    platform::CloseFile(engine);
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_EQ(platform::OpenForReading(path.c_str(), engine), 0u);
    EXPECT_EQ(engine.native, kept);
    platform::CloseFile(engine);

    // By a relative name, changed attributes mean the name no longer shows the file as it was: a
    // new handle is opened, and kept in place of the older one of that name.
    char before[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, before), 0u);
    ASSERT_EQ(platform::ChangeFolder(root_.c_str()), 0u);
    ASSERT_EQ(platform::OpenForReading("a.txt", engine), 0u);
    const std::intptr_t relative = engine.native;
    platform::CloseFile(engine);
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    ASSERT_EQ(platform::OpenForReading("a.txt", engine), 0u);
    EXPECT_NE(engine.native, relative);
    const std::intptr_t second = engine.native;
    platform::CloseFile(engine);
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(reinterpret_cast<HANDLE>(relative), &flags));  // one kept per name
    EXPECT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(second), &flags));
    EXPECT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(kept), &flags));
    SetCurrentDirectoryA(before);  // after the checks: the folder's new handle may take a freed value

    platform::CloseFile(driver);
    EXPECT_FALSE(GetHandleInformation(reinterpret_cast<HANDLE>(second), &flags));
    EXPECT_FALSE(GetHandleInformation(reinterpret_cast<HANDLE>(kept), &flags));
    EXPECT_TRUE(DeleteFileA(path.c_str())) << GetLastError();
}

TEST_F(Win32FilesTest, DeviceNames) {
    EXPECT_TRUE(platform::IsDeviceName("com1.txt"));
    EXPECT_FALSE(platform::IsDeviceName("com1x.txt"));
}

}  // namespace
