// Reading through the Windows layer's read-ahead: whatever the order of seeks and reads, a read
// returns exactly the file's bytes at the position, short at the end and empty past it; handles
// open at once keep their own positions; a handle taken back starts at the file's start; a file
// changed while none of its handles was open is read afresh, whatever handle value comes back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/read_checks.h"

namespace {

using readchecks::ExpectRead;
using readchecks::Pattern;

void SeekTo(platform::File file, std::uint64_t& position, std::uint32_t to) {
    ASSERT_EQ(platform::SeekFile(file, to), 0u);
    position = to;
}

class Win32ReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
        root_ = std::string(temp) + "read_ahead_test_" + std::to_string(GetCurrentProcessId()) + "\\";
        ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    void TearDown() override {
        for (const char* name : {"data.bin", "other.bin"}) DeleteFileA((root_ + name).c_str());
        RemoveDirectoryA(root_.c_str());
    }

    // Writes the file with plain kernel32 calls, so that the layer's state plays no part.
    void Write(const std::string& name, const std::string& bytes) {
        const HANDLE file = CreateFileA((root_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        EXPECT_EQ(written, bytes.size());
        CloseHandle(file);
    }

    std::string Path(const std::string& name) { return root_ + name; }

    std::string root_;
};

TEST_F(Win32ReadAheadTest, ReadsAfterSeeksReturnTheFilesBytes) {
    const std::string content = Pattern(300000, 7);
    Write("data.bin", content);
    platform::FileOwner file;
    ASSERT_EQ(platform::OpenForReading(Path("data.bin").c_str(), file.get()), 0u);

    std::uint64_t position = 0;
    // Forward from the start in the engine's pieces: a header, a block, a stored chunk partly
    // buffered, a read larger than the buffer.
    for (const std::uint32_t count : {4u, 30u, 2048u, 32768u, 70000u}) ExpectRead(file.get(), content, position, count);
    struct Step {
        std::uint32_t seek;
        std::uint32_t count;
    };
    const Step steps[] = {
        {10, 4},         // back into bytes read before
        {16380, 20},     // across the end of a buffer fill
        {16384, 1},      // the first byte behind it
        {200000, 2048},  // far ahead
        {199999, 3},     // one byte back
        {299990, 2048},  // across the end of the file: short
        {300000, 2048},  // at the end: nothing
        {400000, 16},    // past the end: nothing, and no error
        {0, 300000},     // the whole file in one read
        {123457, 8192},  // a size that bypasses the buffer
        {123457, 8191},  // one that does not
        {123557, 8},     // inside what that read delivered
    };
    for (const Step& step : steps) {
        SeekTo(file.get(), position, step.seek);
        ExpectRead(file.get(), content, position, step.count);
    }

    std::mt19937 random(11);
    for (int i = 0; i < 2000; ++i) {
        if (random() % 3 == 0)
            SeekTo(file.get(), position, static_cast<std::uint32_t>(random() % (content.size() + 100)));
        const std::uint32_t sizes[] = {1, 4, 30, 2048, 8191, 8192, 16383, 16384, 32768, 100000};
        ExpectRead(file.get(), content, position, sizes[random() % std::size(sizes)]);
    }
}

TEST_F(Win32ReadAheadTest, ShortAndEmptyFiles) {
    for (const std::string& content : {std::string(), std::string("0123456789")}) {
        Write("data.bin", content);
        platform::FileOwner file;
        ASSERT_EQ(platform::OpenForReading(Path("data.bin").c_str(), file.get()), 0u);
        std::uint64_t position = 0;
        ExpectRead(file.get(), content, position, 2048);
        ExpectRead(file.get(), content, position, 2048);  // at the end: 0 bytes
        SeekTo(file.get(), position, 3);
        ExpectRead(file.get(), content, position, 4);
    }
}

// The driver's handle and the engine's are open at once, each with its own position and buffer;
// the engine's, closed and taken back while the driver's stays open, starts at the file's start
// and still reads the file's bytes wherever it seeks.
TEST_F(Win32ReadAheadTest, HandlesOpenAtOnceAndTakenBack) {
    const std::string content = Pattern(150000, 3);
    Write("data.bin", content);
    platform::FileOwner driver;
    ASSERT_EQ(platform::OpenForReading(Path("data.bin").c_str(), driver.get()), 0u);
    std::uint64_t driverPosition = 0;
    SeekTo(driver.get(), driverPosition, 100000);
    for (int entry = 0; entry < 20; ++entry) {
        platform::File engine;
        ASSERT_EQ(platform::OpenForReading(Path("data.bin").c_str(), engine), 0u);
        std::uint64_t enginePosition = 0;
        if (entry % 2 == 1) SeekTo(engine, enginePosition, static_cast<std::uint32_t>(entry * 7000));
        ExpectRead(engine, content, enginePosition, 30);
        ExpectRead(driver.get(), content, driverPosition, 4);
        ExpectRead(engine, content, enginePosition, 2048);
        platform::CloseFile(engine);
    }
}

// A relative name follows the current folder: after a change of folder, the same name is another
// file, even while the driver's handle of the first one stays open.
TEST_F(Win32ReadAheadTest, ARelativeNameIsLookedUpAgainInAnotherCurrentFolder) {
    char before[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, before), 0u);
    ASSERT_TRUE(CreateDirectoryA(Path("a").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(Path("b").c_str(), nullptr));
    const std::string first = Pattern(5000, 1);
    const std::string second = Pattern(7000, 2);
    Write("a\\data.bin", first);
    Write("b\\data.bin", second);
    {
        ASSERT_EQ(platform::ChangeFolder(Path("a").c_str()), 0u);
        platform::FileOwner driver;
        ASSERT_EQ(platform::OpenForReading("data.bin", driver.get()), 0u);
        platform::File engine;
        ASSERT_EQ(platform::OpenForReading("data.bin", engine), 0u);
        std::uint64_t position = 0;
        ExpectRead(engine, first, position, 2048);
        platform::CloseFile(engine);
        ASSERT_EQ(platform::ChangeFolder(Path("b").c_str()), 0u);
        ASSERT_EQ(platform::OpenForReading("data.bin", engine), 0u);
        position = 0;
        ExpectRead(engine, second, position, 7000);
        platform::CloseFile(engine);
    }
    SetCurrentDirectoryA(before);
    for (const char* name : {"a\\data.bin", "b\\data.bin"}) DeleteFileA(Path(name).c_str());
    RemoveDirectoryA(Path("a").c_str());
    RemoveDirectoryA(Path("b").c_str());
}

// Once no handle holds the file, another program may write it: an open that follows reads the
// new bytes, whether the file was rewritten in place (same size) or replaced by another, and
// whatever handle value the system hands out again.
TEST_F(Win32ReadAheadTest, AFileChangedBetweenOpensIsReadAfresh) {
    const auto readAll = [this](const std::string& expected) {
        platform::FileOwner file;
        ASSERT_EQ(platform::OpenForReading(Path("data.bin").c_str(), file.get()), 0u);
        std::uint64_t position = 0;
        ExpectRead(file.get(), expected, position, 30);
        ExpectRead(file.get(), expected, position, 2048);
        SeekTo(file.get(), position, 0);
        ExpectRead(file.get(), expected, position, static_cast<std::uint32_t>(expected.size()));
    };
    const std::string first = Pattern(100000, 1);
    Write("data.bin", first);
    readAll(first);
    readAll(first);

    const std::string inPlace = Pattern(100000, 2);
    {
        const HANDLE file = CreateFileA(Path("data.bin").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, inPlace.data(), static_cast<DWORD>(inPlace.size()), &written, nullptr));
        CloseHandle(file);
    }
    readAll(inPlace);

    const std::string replaced = Pattern(100000, 4);
    Write("other.bin", replaced);
    ASSERT_TRUE(MoveFileExA(Path("other.bin").c_str(), Path("data.bin").c_str(), MOVEFILE_REPLACE_EXISTING));
    readAll(replaced);
}

}  // namespace
