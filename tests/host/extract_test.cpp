// ExtractEntry on crafted archives: stored copies, data descriptors, failures and what they
// leave behind, progress and aborts, re-entry, the folder walk, time stamps and attributes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "tests/support/zip_test_support.h"
#include "zip/ZipRead.h"
#include "zip/unzip/dos_time.h"
#include "zip/unzip/entry_time.h"
#include "zip/unzip/extract.h"
#include "zip/unzip/path_tokens.h"

namespace {

using namespace ziptest;
namespace hooks = platform::hooks;

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

class ExtractTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        std::filesystem::create_directory(root_ / "out");
    }

    // Extracts entry `index` of the archive to out/<output>.
    zip::ExtractResult Extract(const std::string& archive, std::size_t index, const std::string& output,
                               std::uint16_t attributes = 0, std::uint16_t window = 0, std::int16_t tag = 0) {
        return zip::ExtractEntry(archive.c_str(), Out(output).c_str(), attributes, HeaderOffset(archive, index), window,
                                 tag);
    }

    static std::int32_t HeaderOffset(const std::string& archive, std::size_t index) {
        zip::ZipDirCursor cursor{};
        zip::DirResult result = zip::OpenZipDirectory(archive.c_str(), cursor);
        for (std::size_t i = 0; i < index && result == zip::DirEntryParsed; ++i) result = zip::NextZipEntry(cursor);
        EXPECT_EQ(result, zip::DirEntryParsed);
        return static_cast<std::int32_t>(cursor.HeaderOffset);
    }
};

TEST_F(ExtractTest, StoredEntriesAreCopiedInWindows) {
    int pumps = 0;
    hooks::SetSteppingClock(zip::DrainIntervalMilliseconds);  // every pump drains
    hooks::drainMessageQueue = [&](std::uint16_t) { ++pumps; };
    for (std::size_t size : {0u, 1u, 32768u, 32769u, 70000u}) {
        SCOPED_TRACE(size);
        const std::string content = Pattern(size);
        const std::string archive = Archive(BuildZip({{.name = "s.bin", .data = content}}));
        pumps = 0;
        ASSERT_EQ(Extract(archive, 0, "s.bin"), zip::ExtractOk);
        EXPECT_EQ(ReadFile(OutPath("s.bin")), content);
        // One pump before decoding, one per window of 32768 bytes: 70000 = 32768 + 32768 + 4464.
        EXPECT_EQ(pumps, 1 + static_cast<int>((size + 32767) / 32768));
        EXPECT_FALSE(zip::State.BusyFlag);
        EXPECT_EQ(zip::State.OutputWindow, nullptr);
    }
}

// Every failure ends with its own result and leaves no output file; refusals come before any
// file or folder is made, except for methods whose number modulo 32 passes the mask.
TEST_F(ExtractTest, FailuresAndWhatTheyLeave) {
    const std::string content = Pattern(600);
    Entry wrongCrc{.name = "f", .data = content};
    wrongCrc.localCrc = Crc32(content) ^ 0x10000;
    Entry beyondEnd{.name = "f", .data = content};
    beyondEnd.localCompressed = 100000;
    struct Case {
        const char* situation;
        Entry entry;
        zip::ExtractResult expected;
        bool folderLeft;  // the entry's folder "sub" exists afterwards
    };
    const Case cases[] = {
        {"CRC-32 mismatch", wrongCrc, zip::ExtractCrcMismatch, true},
        {"stored size past the end of the file", beyondEnd, zip::ExtractReadFailed, true},
        {"method 7", {.name = "f", .data = content, .method = 7}, zip::ExtractUnsupported, false},
        {"method 9", {.name = "f", .data = content, .method = 9}, zip::ExtractUnsupported, false},
        {"method 40 passes the mask, no decoder",
         {.name = "f", .data = content, .method = 40},
         zip::ExtractUnsupported,
         true},
        {"method 32 passes the mask, no decoder",
         {.name = "f", .data = content, .method = 32},
         zip::ExtractUnsupported,
         true},
        {"encrypted", {.name = "f", .data = content, .flags = 1}, zip::ExtractEncrypted, false},
        {"encrypted with method 12: the method test comes first",
         {.name = "f", .data = content, .method = 12, .flags = 1},
         zip::ExtractUnsupported,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        std::filesystem::remove_all(root_ / "out");
        std::filesystem::create_directory(root_ / "out");
        const std::string archive = Archive(BuildZip({c.entry}));
        EXPECT_EQ(Extract(archive, 0, "sub\\f"), c.expected);
        EXPECT_FALSE(std::filesystem::exists(OutPath("sub/f")));
        EXPECT_EQ(std::filesystem::is_directory(OutPath("sub")), c.folderLeft);
        EXPECT_FALSE(zip::State.BusyFlag);
    }
}

TEST_F(ExtractTest, UnreadableArchiveOrLocalHeader) {
    const std::string bytes = BuildZip({{.name = "a.txt", .data = "abc"}});
    const std::string archive = Archive(bytes);
    std::string wrongSignature = bytes;
    wrongSignature[3] = '\x05';
    const std::string damaged = Archive(wrongSignature, "damaged.zip");
    const std::string missing = EnginePath(root_ / "missing.zip");
    EXPECT_EQ(zip::ExtractEntry(missing.c_str(), Out("a").c_str(), 0, 0, 0, 0), zip::ExtractReadFailed);
    EXPECT_EQ(zip::ExtractEntry(damaged.c_str(), Out("a").c_str(), 0, 0, 0, 0), zip::ExtractBadArchive);
    EXPECT_EQ(
        zip::ExtractEntry(archive.c_str(), Out("a").c_str(), 0, static_cast<std::int32_t>(bytes.size() - 10), 0, 0),
        zip::ExtractBadArchive);
    EXPECT_EQ(zip::ExtractEntry(archive.c_str(), Out("a").c_str(), 0, 1, 0, 0), zip::ExtractBadArchive);
    EXPECT_EQ(zip::ExtractEntry(archive.c_str(), Out("a").c_str(), 0, -1, 0, 0), zip::ExtractBadArchive);
    EXPECT_FALSE(std::filesystem::exists(OutPath("a")));
    EXPECT_FALSE(zip::State.BusyFlag);
}

// Stored entries with flag bit 3: the descriptor is read right behind the stored bytes, with or
// without its optional signature; with zero local sizes nothing is copied and the "descriptor"
// comes from the first data bytes.
TEST_F(ExtractTest, StoredEntriesWithDataDescriptors) {
    const std::string content = Pattern(1200);
    const std::uint32_t crc = Crc32(content);
    struct Case {
        const char* situation;
        Entry entry;
        zip::ExtractResult expected;
        std::string written;
    };
    Entry withSignature{.name = "f", .data = content, .flags = 8, .trailer = DataDescriptor(crc, 1200, 1200)};
    withSignature.localCrc = 0;
    Entry withoutSignature{.name = "f", .data = content, .flags = 8, .trailer = DataDescriptor(crc, 1200, 1200, false)};
    withoutSignature.localCrc = 0;
    Entry wrongDescriptor{.name = "f", .data = content, .flags = 8, .trailer = DataDescriptor(crc ^ 1, 1200, 1200)};
    Entry zeroSizes{.name = "f", .data = content, .flags = 8, .trailer = DataDescriptor(crc, 1200, 1200)};
    zeroSizes.localCrc = zeroSizes.localCompressed = zeroSizes.localUncompressed = 0;
    Entry emptyWithDescriptor{.name = "f", .data = "", .flags = 8, .trailer = DataDescriptor(0, 0, 0)};
    emptyWithDescriptor.localCrc = 0x12345678;  // the descriptor's CRC counts, not the header's
    const Case cases[] = {
        {"descriptor with signature", withSignature, zip::ExtractOk, content},
        {"descriptor without signature", withoutSignature, zip::ExtractOk, content},
        {"descriptor with a wrong CRC", wrongDescriptor, zip::ExtractCrcMismatch, ""},
        {"zero local sizes", zeroSizes, zip::ExtractCrcMismatch, ""},
        {"empty entry with descriptor", emptyWithDescriptor, zip::ExtractOk, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        const std::string archive = Archive(BuildZip({c.entry, {.name = "next", .data = "next entry"}}));
        std::filesystem::remove(OutPath("f"));
        ASSERT_EQ(Extract(archive, 0, "f"), c.expected);
        EXPECT_EQ(std::filesystem::exists(OutPath("f")), c.expected == zip::ExtractOk);
        if (c.expected == zip::ExtractOk) {
            EXPECT_EQ(ReadFile(OutPath("f")), c.written);
        }
    }
}

// Once more than CompressedSize + 2 bytes are read, input is filler, except while a data
// descriptor is read: its bytes come from the file even past that limit.
TEST_F(ExtractTest, ReadLimitIsLiftedForTheDataDescriptor) {
    WriteFile(root_ / "input", std::string(2048, 'a') + std::string(2048, 'b'));
    platform::FileOwner file;
    ASSERT_EQ(platform::OpenForReading(EnginePath(root_ / "input").c_str(), file.get()), 0u);
    zip::State.ArchiveFile = file.get();
    zip::State.CompressedSize = 5;
    zip::State.CompressedRead = 0;
    zip::State.InputExhausted = false;
    zip::State.InputPos = 0;
    zip::State.InputLast = -1;
    EXPECT_EQ(zip::ReadInputByte(), 'a');
    EXPECT_EQ(zip::State.CompressedRead, 2048);
    zip::State.InputPos = 2048;  // the block is used up
    EXPECT_EQ(zip::ReadInputByte(), 'a') << "past the limit: the old block again, as filler";
    EXPECT_TRUE(zip::State.InputExhausted);
    zip::State.InputPos = 2048;
    zip::State.ReadingDescriptor = true;
    EXPECT_EQ(zip::ReadInputByte(), 'b');
    zip::State.ReadingDescriptor = false;
    zip::State.ArchiveFile = platform::File{};
}

struct ProgressLog {
    std::vector<int> percents;
    std::vector<std::uint32_t> tags;
};

// With a window: 0 % before decoding, the steps in between from the stored copy, 100 % after the
// CRC check. An answer of 0xFFFF aborts in between and at the final 100 %, never at 0 %.
TEST_F(ExtractTest, ProgressMessagesAndAborts) {
    const std::string content = Pattern(70000);
    const std::string archive = Archive(BuildZip({{.name = "p.bin", .data = content}}));
    ProgressLog log;
    std::size_t abortAt = 0;  // the message answered with 0xFFFF, counted from 1
    hooks::sendCommand = [&](std::uint16_t window, std::uint32_t tag, std::uint16_t* cell) {
        EXPECT_EQ(window, 0x1234);
        log.percents.push_back(*cell);
        log.tags.push_back(tag);
        if (log.percents.size() == abortAt) *cell = 0xFFFF;
    };
    struct Case {
        std::size_t abortAt;
        zip::ExtractResult expected;
        std::vector<int> percents;
    };
    const Case cases[] = {
        {0, zip::ExtractOk, {0, 46, 93, 100, 100}},
        {1, zip::ExtractOk, {0, 46, 93, 100, 100}},       // the answer to 0 % is not looked at
        {2, zip::ExtractAborted, {0, 46}},                // the stored copy stops
        {4, zip::ExtractAborted, {0, 46, 93, 100}},       // the copy's own 100 % step
        {5, zip::ExtractAborted, {0, 46, 93, 100, 100}},  // after the CRC check
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.abortAt);
        log = {};
        abortAt = c.abortAt;
        std::filesystem::remove(OutPath("p.bin"));
        EXPECT_EQ(Extract(archive, 0, "p.bin", 0, 0x1234, -5), c.expected);
        EXPECT_EQ(log.percents, c.percents);
        EXPECT_EQ(log.tags.front(), 0xFFFFFFFBu) << "the tag is sign-extended";
        EXPECT_EQ(std::filesystem::exists(OutPath("p.bin")), c.expected == zip::ExtractOk);
    }
}

// Without a window the tag is a key polled when the percentage changes; with tag 0 nothing is
// sent and nothing polled.
TEST_F(ExtractTest, PolledAbortKey) {
    const std::string archive = Archive(BuildZip({{.name = "k.bin", .data = Pattern(70000)}}));
    int sent = 0;
    std::vector<int> polled;
    bool escapeDown = false;
    hooks::sendCommand = [&](std::uint16_t, std::uint32_t, std::uint16_t*) { ++sent; };
    hooks::keyIsDown = [&](int key) {
        polled.push_back(key);
        return escapeDown;
    };
    EXPECT_EQ(Extract(archive, 0, "k.bin", 0, 0, 0), zip::ExtractOk);
    EXPECT_TRUE(polled.empty());
    EXPECT_EQ(Extract(archive, 0, "k.bin", 0, 0, 0x1B), zip::ExtractOk);
    EXPECT_EQ(polled, (std::vector<int>{0x1B, 0x1B, 0x1B}));  // 46 %, 93 %, 100 %
    escapeDown = true;
    std::filesystem::remove(OutPath("k.bin"));
    EXPECT_EQ(Extract(archive, 0, "k.bin", 0, 0, 0x1B), zip::ExtractAborted);
    EXPECT_FALSE(std::filesystem::exists(OutPath("k.bin")));
    EXPECT_EQ(sent, 0);
}

// A call from a message dispatched by the pump finds the engine busy; the running extraction
// finishes normally. A busy flag is stale only when the last pump lies more than 30 s back.
TEST_F(ExtractTest, ReEntryAndTheStaleBusyFlag) {
    const std::string content = Pattern(70000);
    const std::string archive = Archive(BuildZip({{.name = "r.bin", .data = content}}));
    std::vector<zip::ExtractResult> nested;
    hooks::SetSteppingClock(zip::DrainIntervalMilliseconds);  // every pump drains
    hooks::drainMessageQueue = [&](std::uint16_t) {
        zip::State.AbortFlag = true;  // a nested call clears it on its way
        nested.push_back(Extract(archive, 0, "nested.bin"));
    };
    EXPECT_EQ(Extract(archive, 0, "r.bin"), zip::ExtractOk);
    EXPECT_EQ(ReadFile(OutPath("r.bin")), content);
    EXPECT_EQ(nested, std::vector<zip::ExtractResult>(4, zip::ExtractBusy));
    EXPECT_FALSE(std::filesystem::exists(OutPath("nested.bin")));
    hooks::drainMessageQueue = nullptr;

    std::uint32_t now = 0;
    hooks::tickCount = [&] { return now; };
    struct Case {
        std::uint32_t lastPump, now;
        zip::ExtractResult expected;
    };
    const Case cases[] = {
        {0, 500000, zip::ExtractBusy},          // never pumped: never stale
        {1000, 31000, zip::ExtractBusy},        // exactly 30000 ms
        {1000, 31001, zip::ExtractOk},          // more than 30000 ms
        {0xFFFFF000u, 1000, zip::ExtractBusy},  // across the wrap-around: 5096 ms
        {0xFFFFF000u, 40000, zip::ExtractOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        zip::State.BusyFlag = true;
        zip::State.LastPumpTime = c.lastPump;
        zip::State.AbortFlag = true;
        now = c.now;
        EXPECT_EQ(Extract(archive, 0, "r.bin"), c.expected);
        EXPECT_FALSE(zip::State.AbortFlag);
        EXPECT_EQ(zip::State.BusyFlag, c.expected == zip::ExtractBusy);
    }
}

// A decoder failure whose temporary file cannot be removed (its name became a folder meanwhile)
// is an entry's failure like any other: no exception, the window and both files released, the
// busy flag down, and the file of the entry's name as it was.
TEST_F(ExtractTest, FailedRemovalIsNoException) {
    Entry entry{.name = "x", .data = Pattern(40000)};
    entry.localCompressed = 80000;  // the second window's read comes up short
    const std::string archive = Archive(BuildZip({entry}));
    std::filesystem::create_directories(OutPath(""));
    WriteFile(OutPath("x"), "the user's");
    int pumps = 0;
    hooks::SetSteppingClock(zip::DrainIntervalMilliseconds);  // every pump drains
    hooks::drainMessageQueue = [&](std::uint16_t) {
        // After the first window: the temporary name becomes a folder, which cannot be removed
        // as a file.
        if (++pumps == 2) {
            std::filesystem::remove(OutPath("~0.tmp"));
            std::filesystem::create_directory(OutPath("~0.tmp"));
        }
    };
    EXPECT_EQ(Extract(archive, 0, "x"), zip::ExtractReadFailed);
    EXPECT_FALSE(zip::State.BusyFlag);
    EXPECT_EQ(zip::State.OutputWindow, nullptr);
    EXPECT_FALSE(zip::State.ArchiveFile.IsOpen());
    EXPECT_FALSE(zip::State.OutputFile.IsOpen());
    EXPECT_EQ(ReadFile(OutPath("x")), "the user's");
    EXPECT_TRUE(std::filesystem::is_directory(OutPath("~0.tmp")));
    hooks::drainMessageQueue = nullptr;
    EXPECT_EQ(Extract(archive, 0, "y"), zip::ExtractReadFailed);  // the next entry is tried: the
    EXPECT_FALSE(std::filesystem::exists(OutPath("y")));          // temporary name moves on
}

// Missing folders are made level by level and the current folder stays at the deepest one;
// a folder entry ends after the walk.
TEST_F(ExtractTest, FolderWalk) {
    const std::string archive = Archive(BuildZip({{.name = "a.txt", .data = "walked"}}));
    ASSERT_EQ(Extract(archive, 0, "a\\b\\c.txt"), zip::ExtractOk);
    EXPECT_EQ(ReadFile(OutPath("a/b/c.txt")), "walked");
    EXPECT_EQ(std::filesystem::current_path(), OutPath("a/b"));

    int sent = 0;
    hooks::sendCommand = [&](std::uint16_t, std::uint32_t, std::uint16_t*) { ++sent; };
    EXPECT_EQ(Extract(archive, 0, "d\\e\\", 0, 7, 1), zip::ExtractOk);
    EXPECT_TRUE(std::filesystem::is_directory(OutPath("d/e")));
    EXPECT_EQ(Extract(archive, 0, "f\\g", platform::FileAttributeDirectory, 7, 1), zip::ExtractOk);
    EXPECT_TRUE(std::filesystem::is_directory(OutPath("f/g")));
    EXPECT_EQ(sent, 0) << "a folder entry sends no progress";

    // A relative path is walked from the current folder, which then is the made level: the
    // second creation, relative again, finds no folder there.
    std::filesystem::current_path(root_ / "out");
    EXPECT_EQ(zip::ExtractEntry(archive.c_str(), "rel\\x.txt", 0, 0, 0, 0), zip::ExtractWriteFailed);
    EXPECT_TRUE(std::filesystem::is_directory(OutPath("rel")));
    EXPECT_EQ(std::filesystem::current_path(), OutPath("rel"));

    // A level that is a file stops the walk: the creation fails.
    WriteFile(OutPath("plain"), "a file");
    EXPECT_EQ(Extract(archive, 0, "plain\\z\\y.txt"), zip::ExtractWriteFailed);
}

TEST_F(ExtractTest, NextTokenSplitsInPlace) {
    char text[] = "\\a\\\\b\\";
    std::vector<std::string> tokens;
    for (char* token = zip::NextToken(text, '\\'); token != nullptr; token = zip::NextToken(nullptr, '\\')) {
        tokens.push_back(token);
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"", "a", "", "b", ""}));
    char single[] = "name";
    EXPECT_STREQ(zip::NextToken(single, '\\'), "name");
    EXPECT_EQ(zip::NextToken(nullptr, '\\'), nullptr);
}

// The output path, a '\' appended for a folder included, fits 259 characters or the entry fails.
TEST_F(ExtractTest, OutputPathLength) {
    const std::string archive = Archive(BuildZip({{.name = "a.txt", .data = "long"}}));
    const std::string folder = EnginePath(root_ / "out") + "\\" + std::string(150, 'f') + "\\";
    std::filesystem::create_directory(OutPath(std::string(150, 'f')));
    const std::string fits = folder + std::string(259 - folder.size(), 'n');
    const std::string tooLong = fits + "n";
    EXPECT_EQ(zip::ExtractEntry(archive.c_str(), fits.c_str(), 0, 0, 0, 0), zip::ExtractOk);
    EXPECT_EQ(zip::ExtractEntry(archive.c_str(), tooLong.c_str(), 0, 0, 0, 0), zip::ExtractWriteFailed);
    EXPECT_EQ(zip::ExtractEntry(archive.c_str(), fits.c_str(), platform::FileAttributeDirectory, 0, 0, 0),
              zip::ExtractWriteFailed);
    const std::size_t nameLength = 259 - folder.size();
    EXPECT_TRUE(std::filesystem::is_regular_file(OutPath(std::string(150, 'f') + "/" + std::string(nameLength, 'n'))));
    EXPECT_FALSE(std::filesystem::exists(OutPath(std::string(150, 'f') + "/" + std::string(nameLength + 1, 'n'))));
    EXPECT_FALSE(zip::State.BusyFlag);
}

std::time_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return std::mktime(&fields);
}

TEST_F(ExtractTest, TimeStampsAndAttributes) {
    struct Case {
        std::uint32_t dos;
        int year, month, day, hour, minute, second;
    };
    const Case cases[] = {
        {0x00210000, 1980, 1, 1, 0, 0, 0},
        {0x3AEF6DBD, 2009, 7, 15, 13, 45, 58},
        {0xFF9FBF7D, 2107, 12, 31, 23, 59, 58},
        {0x585D6001, 2024, 2, 29, 12, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dos);
        const platform::LocalTime t = zip::UnpackDosDateTime(c.dos);
        EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
                  (std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second}));
        const std::string archive = Archive(BuildZip({{.name = "t", .data = "time", .dosDateTime = c.dos}}));
        ASSERT_EQ(Extract(archive, 0, "t"), zip::ExtractOk);
        struct stat info {};
        ASSERT_EQ(stat(OutPath("t").c_str(), &info), 0);
        EXPECT_EQ(info.st_mtime, LocalSeconds(c.year, c.month, c.day, c.hour, c.minute, c.second));
        EXPECT_EQ(zip::LastFileError, 0u);
    }

    const std::string archive = Archive(BuildZip({{.name = "ro", .data = "read-only"}}));
    ASSERT_EQ(Extract(archive, 0, "ro", platform::FileAttributeReadOnly), zip::ExtractOk);
    EXPECT_EQ(platform::FileAttributes(Out("ro").c_str()) & platform::FileAttributeReadOnly,
              platform::FileAttributeReadOnly);
    std::filesystem::permissions(OutPath("ro"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

}  // namespace
