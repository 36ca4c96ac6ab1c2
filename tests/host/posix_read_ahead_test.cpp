// Reading through the POSIX layer's read-ahead: whatever the order of seeks and reads, a read
// returns exactly the file's bytes at the position, short at the end and empty past it; files
// open at once keep their own positions; a file changed between two opens is read afresh.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "tests/support/read_checks.h"
#include "platform/posix/read_ahead.h"
#include "tests/support/zip_test_support.h"

namespace {

using namespace ziptest;

using readchecks::ExpectRead;
using readchecks::Pattern;

class ReadAheadTest : public ScratchTest {};

TEST_F(ReadAheadTest, ReadsAfterSeeksReturnTheFilesBytes) {
    const std::string content = Pattern(300000, 7);
    const std::string path = Archive(content, "data.bin");
    platform::FileOwner file;
    ASSERT_EQ(platform::OpenForReading(path.c_str(), file.get()), 0u);

    std::uint64_t position = 0;
    // Forward from the start in the engine's pieces, then the cases around the buffer's edges.
    ExpectRead(file.get(), content, position, 30);
    ExpectRead(file.get(), content, position, 2048);
    ExpectRead(file.get(), content, position, 32768);  // partly buffered, the rest read directly
    ExpectRead(file.get(), content, position, 70000);  // larger than the buffer
    struct Step {
        std::uint32_t seek;
        std::uint32_t count;
    };
    const Step steps[] = {
        {10, 4},                            // back into bytes read before
        {16380, 20},                        // across the end of a buffer fill
        {16384, 1},                         // the first byte behind it
        {65530, 20},       {200000, 2048},  // far ahead
        {199999, 3},                        // one byte back
        {299990, 2048},                     // across the end of the file: short
        {300000, 2048},                     // at the end: nothing
        {400000, 16},                       // past the end: nothing, and no error
        {0, 300000},                        // the whole file in one read
        {123457, 8192},                     // a size that bypasses the buffer
        {123457, 8191},                     // one that does not
        {123457 + 100, 8},                  // inside what that read delivered
    };
    for (const Step& step : steps) {
        ASSERT_EQ(platform::SeekFile(file.get(), step.seek), 0u);
        position = step.seek;
        ExpectRead(file.get(), content, position, step.count);
    }

    // A long random walk of seeks and reads of every size.
    std::mt19937 random(11);
    for (int i = 0; i < 2000; ++i) {
        if (random() % 3 == 0) {
            position = random() % (content.size() + 100);
            ASSERT_EQ(platform::SeekFile(file.get(), static_cast<std::uint32_t>(position)), 0u);
        }
        const std::uint32_t sizes[] = {1, 4, 30, 2048, 8191, 8192, 16383, 16384, 32768, 100000};
        ExpectRead(file.get(), content, position, sizes[random() % std::size(sizes)]);
    }
}

TEST_F(ReadAheadTest, ShortAndEmptyFiles) {
    for (const std::string& content : {std::string(), std::string("0123456789")}) {
        const std::string path = Archive(content, "short.bin");
        platform::FileOwner file;
        ASSERT_EQ(platform::OpenForReading(path.c_str(), file.get()), 0u);
        std::uint64_t position = 0;
        ExpectRead(file.get(), content, position, 2048);
        ExpectRead(file.get(), content, position, 2048);  // at the end: 0 bytes
        ASSERT_EQ(platform::SeekFile(file.get(), 3), 0u);
        position = 3;
        ExpectRead(file.get(), content, position, 4);
    }
}

// The engine's archive handle and the driver's are open at once and seek each on its own.
TEST_F(ReadAheadTest, FilesOpenAtOnceKeepTheirOwnPositions) {
    const std::string content = Pattern(150000, 3);
    const std::string path = Archive(content, "shared.bin");
    platform::FileOwner first;
    platform::FileOwner second;
    ASSERT_EQ(platform::OpenForReading(path.c_str(), first.get()), 0u);
    ASSERT_EQ(platform::OpenForReading(path.c_str(), second.get()), 0u);
    std::uint64_t firstPosition = 0;
    std::uint64_t secondPosition = 100000;
    ASSERT_EQ(platform::SeekFile(second.get(), 100000), 0u);
    for (int i = 0; i < 20; ++i) {
        ExpectRead(first.get(), content, firstPosition, 2048);
        ExpectRead(second.get(), content, secondPosition, 30);
    }
}

// A file reopened unchanged may be served from what the previous open read ahead; one that was
// written in between (same size, other bytes) must show its new bytes, as must another file
// that took its name.
TEST_F(ReadAheadTest, AFileChangedBetweenOpensIsReadAfresh) {
    const std::string before = Pattern(100000, 1);
    const std::string path = Archive(before, "changing.bin");
    // Past the time stamp tick of the write, so that the second open may adopt the first's buffer.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto readAll = [&](const std::string& expected) {
        platform::FileOwner file;
        ASSERT_EQ(platform::OpenForReading(path.c_str(), file.get()), 0u);
        std::uint64_t position = 0;
        ExpectRead(file.get(), expected, position, 30);
        ExpectRead(file.get(), expected, position, 2048);
        ASSERT_EQ(platform::SeekFile(file.get(), 0), 0u);
        position = 0;
        ExpectRead(file.get(), expected, position, static_cast<std::uint32_t>(expected.size()));
    };
    readAll(before);
    readAll(before);

    // Rewritten in place: the same inode and size.
    const std::string inPlace = Pattern(100000, 2);
    {
        std::fstream stream(root_ / "changing.bin", std::ios::in | std::ios::out | std::ios::binary);
        stream.write(inPlace.data(), static_cast<std::streamsize>(inPlace.size()));
    }
    readAll(inPlace);

    // Replaced by another file of the same size.
    const std::string replaced = Pattern(100000, 4);
    WriteFile(root_ / "other.bin", replaced);
    std::filesystem::rename(root_ / "other.bin", root_ / "changing.bin");
    readAll(replaced);
}

// The "racy clean" rule: a buffer is kept for the next open only when it was read at least one
// time stamp tick after the file's last change, since a write within that tick need not move the
// change time. (This kernel's fine-grained change times cannot show such a write, so the rule is
// checked on its own.)
TEST(ReadAheadRule, KeptOnlyOneTickAfterTheLastChange) {
    using platform::posix::SettledAt;
    const timespec tick{0, 4000000};  // 4 ms
    struct Case {
        timespec changed, now;
        bool settled;
    };
    const Case cases[] = {
        {{100, 500000000}, {100, 500000000}, false},  // in the very nanosecond of the change
        {{100, 500000000}, {100, 503999999}, false},  // one nanosecond short of a tick
        {{100, 500000000}, {100, 504000000}, true},   // a tick after
        {{100, 998000000}, {101, 2000000}, true},     // a tick across a second's edge
        {{100, 998000000}, {101, 1000000}, false},
        {{100, 500000000}, {99, 0}, false},  // a clock set back: never settled
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SettledAt(c.changed, c.now, tick), c.settled) << c.now.tv_sec << "." << c.now.tv_nsec;
    }
    // A change time in whole seconds comes from a file system that keeps no finer time: the tick
    // is two seconds. Otherwise it is the coarse clock's, which is never zero nor a second long.
    const timespec whole = platform::posix::TimestampTick({100, 0});
    EXPECT_EQ(whole.tv_sec, 2);
    EXPECT_EQ(whole.tv_nsec, 0);
    const timespec fine = platform::posix::TimestampTick({100, 1});
    EXPECT_EQ(fine.tv_sec, 0);
    EXPECT_GT(fine.tv_nsec, 0);
}

// The move of a temporary file onto its name in the same folder reaches the folder once; a move
// between folders reaches both.
TEST_F(ReadAheadTest, MovesWithinAndBetweenFolders) {
    std::filesystem::create_directories(root_ / "a/b");
    WriteFile(root_ / "a/b/~0.tmp", "one");
    WriteFile(root_ / "a/b/name", "old");
    ASSERT_EQ(platform::MoveFileOver(EnginePath(root_ / "a/b/~0.tmp").c_str(), EnginePath(root_ / "a/b/name").c_str()),
              0u);
    EXPECT_EQ(ReadFile(root_ / "a/b/name"), "one");
    EXPECT_FALSE(std::filesystem::exists(root_ / "a/b/~0.tmp"));
    ASSERT_EQ(platform::MoveFileOver(EnginePath(root_ / "a/b/name").c_str(), EnginePath(root_ / "a/moved").c_str()),
              0u);
    EXPECT_EQ(ReadFile(root_ / "a/moved"), "one");
    EXPECT_FALSE(std::filesystem::exists(root_ / "a/b/name"));
    // Same length of folder part, other folder.
    std::filesystem::create_directories(root_ / "a/c");
    ASSERT_EQ(platform::MoveFileOver(EnginePath(root_ / "a/moved").c_str(), EnginePath(root_ / "a/c/x").c_str()), 0u);
    ASSERT_EQ(platform::MoveFileOver(EnginePath(root_ / "a/c/x").c_str(), EnginePath(root_ / "a/b/x").c_str()), 0u);
    EXPECT_EQ(ReadFile(root_ / "a/b/x"), "one");
}

}  // namespace
