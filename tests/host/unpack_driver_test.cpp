// The unpacking driver and the unpack tool: folders, duplicates, failed entries, unsafe names,
// the target folder's form, and the tool's output and exit status.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/zip_test_support.h"
#include "zip/unpack.h"
#include "zip/unzip/extract.h"
#include "zip/unzip/results.h"
#include "zip/unzip/streams.h"
#include "zip/unzip/temporary_name.h"

namespace {

using namespace ziptest;
namespace hooks = platform::hooks;

// One entry as the driver reported it.
struct Reported {
    std::string name;
    zip::EntryOutcome outcome = zip::EntryOutcome::Extracted;
    zip::ExtractResult result = zip::ExtractOk;
    std::uint32_t writeError = 0;
    bool operator==(const Reported&) const = default;
};

void PrintTo(const Reported& reported, std::ostream* out) {
    *out << '{' << reported.name << ", outcome " << static_cast<int>(reported.outcome) << ", result "
         << static_cast<int>(reported.result) << ", error " << reported.writeError << '}';
}

Reported Extracted(const std::string& name, zip::ExtractResult result, std::uint32_t writeError = 0) {
    return {name, zip::EntryOutcome::Extracted, result, writeError};
}

class UnpackDriverTest : public ScratchTest {
protected:
    std::string Target(const std::string& relative = "T") { return EnginePath(root_ / relative) + "\\"; }

    std::vector<Reported> Unpack(const std::string& archive, const std::string& target,
                                 zip::StagedFiles* staged = nullptr) {
        std::vector<Reported> reported;
        zip::UnpackArchiveReporting(
            archive, target,
            [&](const std::string& name, zip::EntryOutcome outcome, zip::ExtractResult result,
                std::uint32_t writeError) {
                reported.push_back({name, outcome, result, writeError});
            },
            0, 0, nullptr, staged);
        return reported;
    }
};

TEST_F(UnpackDriverTest, ForceFolders) {
    const std::string base = EnginePath(root_);
    struct Case {
        std::string path;
        std::vector<std::string> made;  // relative to the scratch folder
    };
    const Case cases[] = {
        {base + "\\a\\b\\c\\", {"a", "a/b", "a/b/c"}},
        {base + "\\x\\yz", {"x", "x/y"}},  // the last character goes, whatever it is
        {base + "\\p\\\\", {}},            // a path ending in a separator once cut stops the climb
        {"", {}},
        {"ab", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        zip::ForceFolders(c.path);
        for (const auto& made : c.made) EXPECT_TRUE(std::filesystem::is_directory(root_ / made)) << made;
    }
    EXPECT_FALSE(std::filesystem::exists(root_ / "x/yz"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "p"));
    EXPECT_TRUE(zip::FolderExists(base + "\\a\\b"));
    WriteFile(root_ / "file", "x");
    EXPECT_FALSE(zip::FolderExists(base + "\\file"));
    EXPECT_FALSE(zip::FolderExists(base + "\\missing"));
}

TEST_F(UnpackDriverTest, UnpacksEveryEntryInDirectoryOrder) {
    Entry badCrc{.name = "bad.txt", .data = "will fail"};
    badCrc.localCrc = 1;
    const std::string archive = Archive(BuildZip({
        {.name = "docs/", .data = ""},
        {.name = "docs/a.txt", .data = "in docs"},
        {.name = "deep/er/b.txt", .data = "no folder entry"},
        {.name = "dup.txt", .data = "first"},
        badCrc,
        {.name = "ro.txt", .data = "read-only on FAT", .externalAttributes = 0x01},
        {.name = "dup.txt", .data = "second"},
        {.name = "../evil.txt", .data = "escape"},
    }));
    const auto outcomes = Unpack(archive, Target());
    const std::vector<Reported> expected = {
        {"docs\\", zip::EntryOutcome::Folder},         Extracted("docs\\a.txt", zip::ExtractOk),
        Extracted("deep\\er\\b.txt", zip::ExtractOk),  Extracted("dup.txt", zip::ExtractOk),
        Extracted("bad.txt", zip::ExtractCrcMismatch), Extracted("ro.txt", zip::ExtractOk),
        Extracted("dup.txt", zip::ExtractOk),          {"..\\evil.txt", zip::EntryOutcome::SkippedUnsafeName},
    };
    EXPECT_EQ(outcomes, expected);
    EXPECT_EQ(ReadFile(root_ / "T/docs/a.txt"), "in docs");
    EXPECT_EQ(ReadFile(root_ / "T/deep/er/b.txt"), "no folder entry");
    EXPECT_EQ(ReadFile(root_ / "T/dup.txt"), "second");
    EXPECT_FALSE(std::filesystem::exists(root_ / "T/bad.txt"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "evil.txt"));
    // The driver passes attributes 0, whatever the archive records.
    EXPECT_EQ(platform::FileAttributes((Target() + "ro.txt").c_str()) & platform::FileAttributeReadOnly, 0u);

    // UnpackArchive itself does the same, reporting nothing.
    zip::UnpackArchive(archive, Target("U"));
    EXPECT_EQ(ReadFile(root_ / "U/dup.txt"), "second");
}

// Staged: good files wait under their temporary names, numbered across the run so that many wait
// in one folder, and are handed over with their final names; nothing takes a final name.
TEST_F(UnpackDriverTest, StagedFilesWaitUnderTheirTemporaryNames) {
    Entry badCrc{.name = "docs/bad.txt", .data = "will fail"};
    badCrc.localCrc = 1;
    const std::string archive = Archive(BuildZip({
        {.name = "docs/a.txt", .data = "first"},
        badCrc,
        {.name = "docs/b.txt", .data = "second"},
        {.name = "c.txt", .data = "third"},
    }));
    std::filesystem::create_directories(root_ / "T/docs");
    WriteFile(root_ / "T/docs/a.txt", "old");
    WriteFile(root_ / "T/docs/~1.tmp", "left by an earlier run");

    std::vector<std::pair<std::string, std::string>> staged;
    // Each handed over still open: the file's own handle, which the receiver closes.
    std::vector<std::uint64_t> openSizes;
    zip::StagedFiles sink{.receive = [&](const char* temporary, const char* final, platform::File output) {
        staged.emplace_back(temporary, final);
        std::uint64_t size = 0;
        openSizes.push_back(platform::FileSize(output, size) == 0 ? size : ~std::uint64_t{0});
        platform::CloseFile(output);
    }};
    const auto outcomes = Unpack(archive, Target(), &sink);

    EXPECT_EQ(outcomes, (std::vector<Reported>{Extracted("docs\\a.txt", zip::ExtractOk),
                                               Extracted("docs\\bad.txt", zip::ExtractCrcMismatch),
                                               Extracted("docs\\b.txt", zip::ExtractOk),
                                               Extracted("c.txt", zip::ExtractOk)}));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {Target() + "docs\\~0.tmp", Target() + "docs\\a.txt"},
        {Target() + "docs\\~3.tmp", Target() + "docs\\b.txt"},
        {Target() + "~4.tmp", Target() + "c.txt"},
    };
    EXPECT_EQ(staged, expected);
    EXPECT_EQ(openSizes, (std::vector<std::uint64_t>{5, 6, 5}));
    EXPECT_EQ(ReadFile(root_ / "T/docs/a.txt"), "old");
    EXPECT_EQ(ReadFile(root_ / "T/docs/~0.tmp"), "first");
    EXPECT_EQ(ReadFile(root_ / "T/docs/~1.tmp"), "left by an earlier run");
    EXPECT_FALSE(std::filesystem::exists(root_ / "T/docs/~2.tmp"));  // the failed entry's
    EXPECT_EQ(ReadFile(root_ / "T/docs/~3.tmp"), "second");
    EXPECT_FALSE(std::filesystem::exists(root_ / "T/docs/b.txt"));
    EXPECT_EQ(sink.nextNumber, 5u);

    // A later walk with the same sink goes on from its number, so that its names never meet the
    // ones staged before, in another folder or in this one.
    staged.clear();
    EXPECT_EQ(Unpack(Archive(BuildZip({{.name = "c.txt", .data = "again"}}), "again.zip"), Target(), &sink),
              (std::vector<Reported>{Extracted("c.txt", zip::ExtractOk)}));
    EXPECT_EQ(staged, (std::vector<std::pair<std::string, std::string>>{{Target() + "~5.tmp", Target() + "c.txt"}}));
    EXPECT_EQ(ReadFile(root_ / "T/~4.tmp"), "third");
    EXPECT_EQ(sink.nextNumber, 6u);
}

// An archive the driver does not walk: the target is made all the same, nothing is reported, and
// the driver says why. A file it could not open is a failure of the system, with its code, and
// no verdict on the content.
TEST_F(UnpackDriverTest, UnusableArchivesStillMakeTheTarget) {
    const std::string zipBytes = BuildZip({{.name = "a.txt", .data = "a"}});
    const struct {
        std::string archive;
        zip::ArchiveState state;
        std::uint32_t readError;
    } cases[] = {
        {Archive("not an archive at all", "junk.zip"), zip::ArchiveState::NotZip, 0},
        {Archive(zipBytes, "nodot"), zip::ArchiveState::NotZip, 0},
        {Archive(BuildZip({}), "empty.zip"), zip::ArchiveState::NotZip, 0},
        {Archive(zipBytes.substr(0, 40), "cut.zip"), zip::ArchiveState::NoEndRecord, 0},
        {EnginePath(root_ / "missing.zip"), zip::ArchiveState::CannotOpen, platform::ErrorFileNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        std::filesystem::remove_all(root_ / "T");
        std::vector<Reported> reported;
        const zip::ArchiveSeen seen =
            zip::UnpackArchiveReporting(c.archive, Target() + "sub\\",
                                        [&](const std::string& name, zip::EntryOutcome outcome,
                                            zip::ExtractResult result, std::uint32_t writeError) {
                                            reported.push_back({name, outcome, result, writeError});
                                        });
        EXPECT_TRUE(reported.empty());
        EXPECT_EQ(seen.state, c.state);
        EXPECT_EQ(seen.readError, c.readError);
        EXPECT_EQ(seen.ReadFailed(), c.state == zip::ArchiveState::CannotOpen);
        EXPECT_EQ(seen.listedEntries, 0u);
        EXPECT_TRUE(std::filesystem::is_directory(root_ / "T/sub"));
        EXPECT_TRUE(std::filesystem::is_empty(root_ / "T/sub"));
    }
}

// The driver counts what the end record declares and what the walk delivered, so that a
// directory cut short by a damaged header shows.
TEST_F(UnpackDriverTest, TellsDeclaredAndListedEntries) {
    std::string bytes = BuildZip(
        {{.name = "a.txt", .data = "a"}, {.name = "b.txt", .data = "b"}, {.name = "c.txt", .data = "c"}});
    const std::string central("PK\x01\x02", 4);
    const std::size_t second = bytes.find(central, bytes.find(central) + 1);
    ASSERT_NE(second, std::string::npos);
    bytes[second + 2] = 'X';
    const zip::ArchiveSeen seen = zip::UnpackArchiveReporting(Archive(bytes), Target(), nullptr);
    EXPECT_TRUE(seen.Usable());
    EXPECT_EQ(seen.declaredEntries, 3u);
    EXPECT_EQ(seen.listedEntries, 1u);
    EXPECT_EQ(ReadFile(root_ / "T/a.txt"), "a");
    EXPECT_FALSE(std::filesystem::exists(root_ / "T/b.txt"));
}

// A target given without its final '\' loses its last level to ForceFolders, and the output
// paths run together with the names.
TEST_F(UnpackDriverTest, TargetWithoutFinalSeparator) {
    const std::string archive = Archive(BuildZip({{.name = "a.txt", .data = "joined"}}));
    const std::string target = EnginePath(root_ / "T");
    EXPECT_EQ(Unpack(archive, target), std::vector<Reported>{Extracted("a.txt", zip::ExtractOk)});
    EXPECT_FALSE(std::filesystem::exists(root_ / "T"));
    EXPECT_EQ(ReadFile(root_ / "Ta.txt"), "joined");
}

TEST_F(UnpackDriverTest, UnsafeNames) {
    const std::pair<const char*, bool> cases[] = {
        {"..\\x", true},      {"a\\..\\..\\b", true}, {"a\\..", true}, {"\\rooted", true},  {"C:\\abs", true},
        {"C:rel", true},      {"a\\b:c", true},       {"..", true},    {"..hidden", false}, {"a..b\\c", false},
        {"a\\...\\b", false}, {"ok\\", false},        {"", false},
    };
    for (const auto& [name, unsafe] : cases) EXPECT_EQ(zip::IsUnsafeEntryName(name), unsafe) << name;
}

// Raw Deflate (RFC 1951) of `plain`, as a ZIP entry's method-8 data; zlib is the test's oracle.
std::string Deflated(const std::string& plain) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, static_cast<uLong>(plain.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Archives that lie: entries sharing one local header, an entry's data running over the next
// entry's header (overlap bombs), an entry that overstates its compressed size, and entries that
// decode to more, or less, than their directory entry declares. The first entry over shared
// bytes is extracted, every later one refused; an entry claims the bytes its decoder used, so
// that an overstated size costs no honest entry; output stops at the declared size.
TEST_F(UnpackDriverTest, OverlapsAndDeclaredSizes) {
    const std::string zeros(200000, '\0');
    Entry overDeclared{.name = "over.bin", .data = Deflated(zeros), .method = 8};
    overDeclared.localCrc = Crc32(zeros);
    overDeclared.localUncompressed = 1000;
    overDeclared.centralUncompressed = 1000;
    Entry storedOver{.name = "stored-over.bin", .data = std::string(70000, 's')};
    storedOver.centralUncompressed = 40000;  // the local header says 70000
    const std::string shortText = "shorter than declared";
    Entry underDeclared{.name = "under.txt", .data = Deflated(shortText), .method = 8};
    underDeclared.localCrc = Crc32(shortText);
    underDeclared.centralUncompressed = 5000;
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::vector<Reported> expected;
    };
    const Entry shared{.name = "a.txt", .data = "shared data"};
    const Entry second{.name = "b.txt", .data = "x", .centralOffset = 0};
    const Entry third{.name = "c.txt", .data = "y", .centralOffset = 0};
    Entry overstated{.name = "first.txt", .data = std::string(100, 'f')};
    overstated.centralCompressed = 100 + 30 + 10;  // over the next local header, which it never reads
    Entry overstatedDeflated{.name = "first.txt", .data = Deflated(std::string(1000, 'f')), .method = 8};
    overstatedDeflated.localCrc = Crc32(std::string(1000, 'f'));
    overstatedDeflated.centralUncompressed = 1000;
    overstatedDeflated.localCompressed = overstatedDeflated.centralCompressed =
        static_cast<std::uint32_t>(overstatedDeflated.data.size()) + 30 + 10;
    Entry next{.name = "next.txt", .data = "n"};
    // A stored entry whose data really runs over the next entry's fixed header: its local size
    // takes 30 bytes more, and its CRC and sizes are those of the bytes it reads.
    Entry runsOver{.name = "first.txt", .data = std::string(100, 'f')};
    {
        const std::uint32_t used = 100 + 30;
        runsOver.localCompressed = runsOver.localUncompressed = runsOver.centralCompressed =
            runsOver.centralUncompressed = used;
        const std::size_t dataStart = 30 + runsOver.name.size();
        runsOver.localCrc = Crc32(BuildZip({runsOver, next}).substr(dataStart, used));
    }
    const Case cases[] = {
        {"one local header for three entries",
         {shared, second, third},
         {Extracted("a.txt", zip::ExtractOk), Extracted("b.txt", zip::ExtractBadArchive),
          Extracted("c.txt", zip::ExtractBadArchive)}},
        {"data over the next header",
         {runsOver, next},
         {Extracted("first.txt", zip::ExtractOk), Extracted("next.txt", zip::ExtractBadArchive)}},
        {"a stored size overstated over the next header",
         {overstated, next},
         {Extracted("first.txt", zip::ExtractOk), Extracted("next.txt", zip::ExtractOk)}},
        {"a deflated size overstated over the next header",
         {overstatedDeflated, next},
         {Extracted("first.txt", zip::ExtractOk), Extracted("next.txt", zip::ExtractOk)}},
        {"decoding past the declared size",
         {overDeclared, storedOver, next},
         {Extracted("over.bin", zip::ExtractBadArchive), Extracted("stored-over.bin", zip::ExtractBadArchive),
          Extracted("next.txt", zip::ExtractOk)}},
        {"less than declared, the CRC right", {underDeclared}, {Extracted("under.txt", zip::ExtractOk)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root_ / "T");
        EXPECT_EQ(Unpack(Archive(BuildZip(c.entries)), Target()), c.expected);
        // A refused or failed entry leaves nothing, not even its temporary file.
        std::vector<std::string> left;
        for (const auto& file : std::filesystem::directory_iterator(root_ / "T"))
            left.push_back(file.path().filename());
        std::sort(left.begin(), left.end());
        std::vector<std::string> extracted;
        for (const Reported& r : c.expected) {
            if (r.result == zip::ExtractOk) extracted.push_back(r.name);
        }
        std::sort(extracted.begin(), extracted.end());
        EXPECT_EQ(left, extracted);
    }
    EXPECT_EQ(ReadFile(root_ / "T/under.txt"), shortText);
}

// The driver's progress report: each entry is heard from 0 % to 100 %, rising, before its
// outcome; the engine's listener is let go when the walk ends.
TEST_F(UnpackDriverTest, ProgressOfEachEntry) {
    const std::string archive =
        Archive(BuildZip({{.name = "big.bin", .data = std::string(100000, 'b')}, {.name = "small.txt", .data = "s"}}));
    std::vector<std::vector<unsigned>> heard(1);
    zip::UnpackArchiveReporting(
        archive, Target(),
        [&](const std::string&, zip::EntryOutcome, zip::ExtractResult, std::uint32_t) { heard.emplace_back(); }, 0, 0,
        [&](std::uint16_t percent) { heard.back().push_back(percent); });
    heard.pop_back();  // after the last outcome
    ASSERT_EQ(heard.size(), 2u);
    for (const auto& percentages : heard) {
        ASSERT_FALSE(percentages.empty());
        EXPECT_EQ(percentages.front(), 0u);
        EXPECT_EQ(percentages.back(), 100u);
        EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end()));
    }
    EXPECT_GT(heard[0].size(), 3u);  // the stored copy's 32 KiB steps in between
    EXPECT_FALSE(zip::State.ProgressListener);
}

// Every pump point still reads the clock and records its time, but the message queue is drained
// only when 10 ms have passed since the last drain, and once more after the last entry. Stored
// entries make the pump points known: one before the entry's data and one after each 32768-byte
// chunk. The clock reads `step` ms later at each reading, from tick 1000; the last drain was at 0.
TEST_F(UnpackDriverTest, MessageQueueDrainedByTime) {
    struct Case {
        const char* what;
        std::size_t entries, size;
        std::uint32_t step;
        int pumpPoints;
        int drains;  // with the one after the last entry
    };
    const Case cases[] = {
        // Pumps at 1004, 1008, ... 1044: drains at 1004, 1016, 1028 and 1040, then after the walk.
        {"one entry of 44 ms", 1, 10 * 32768, 4, 11, 5},
        // Pumps at 1001 ... 1080: drains at 1001, 1011, ... 1071, then after the walk.
        {"40 entries of 2 ms", 40, 10, 1, 80, 9},
        {"40 entries of 20 ms", 40, 10, 10, 80, 81},
        {"one entry of 10 windows within a tick", 1, 10 * 32768, 0, 11, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Entry> entries;
        for (std::size_t i = 0; i < c.entries; ++i)
            entries.push_back({.name = std::to_string(i) + ".bin", .data = std::string(c.size, 'p')});
        const std::string archive = Archive(BuildZip(entries));
        hooks::SetSteppingClock(c.step, 1000);
        zip::State.LastDrainTime = 0;
        int drains = 0;
        hooks::drainMessageQueue = [&](std::uint16_t) { ++drains; };
        const std::vector<Reported> reported = Unpack(archive, Target());
        ASSERT_EQ(reported.size(), c.entries);
        for (const Reported& r : reported) EXPECT_EQ(r.result, zip::ExtractOk) << r.name;
        EXPECT_EQ(zip::State.LastPumpTime, 1000 + c.step * static_cast<std::uint32_t>(c.pumpPoints));
        EXPECT_EQ(drains, c.drains);
        std::filesystem::remove_all(root_ / "T");
    }
}

// A message posted while the walk runs, after the last drain of the pumps, is taken before the
// driver returns, with the driver's dialog window; so is one posted after the last entry's pumps.
TEST_F(UnpackDriverTest, NothingPostedDuringTheWalkStaysQueued) {
    const std::string archive = Archive(BuildZip({{.name = "a", .data = "a"}, {.name = "b", .data = "b"}}));
    hooks::SetSteppingClock(1, 1000);  // the whole walk within 10 ms: only its first pump drains
    zip::State.LastDrainTime = 0;
    int queued = 0;
    std::vector<int> takenByDrain;
    std::vector<std::uint16_t> dialogs;
    hooks::drainMessageQueue = [&](std::uint16_t dialog) {
        takenByDrain.push_back(queued);
        dialogs.push_back(dialog);
        queued = 0;
    };
    // Each entry's outcome comes after its last pump point: a message posted there.
    zip::UnpackArchiveReporting(
        archive, Target(), [&](const std::string&, zip::EntryOutcome, zip::ExtractResult, std::uint32_t) { ++queued; }, 0x2A, 0);
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(takenByDrain, (std::vector<int>{0, 2}));
    EXPECT_EQ(dialogs, (std::vector<std::uint16_t>{0x2A, 0x2A}));
}

// A failed entry leaves the file of its name as it was: the entry is written to a temporary name
// and moved over the final name only when it is whole. A damaged duplicate keeps the good copy;
// a read-only file is not replaced; an entry named like the archive being read, which lies in
// the target, is refused (also through a hard link), and the entries behind it still come from
// the archive intact.
TEST_F(UnpackDriverTest, FailedEntriesKeepWhatWasThere) {
    std::filesystem::create_directories(root_ / "T");
    WriteFile(root_ / "T/user.txt", "the user's");
    WriteFile(root_ / "T/ro.txt", "read-only");
    std::filesystem::permissions(root_ / "T/ro.txt", std::filesystem::perms::owner_read);
    Entry damaged{.name = "user.txt", .data = "damaged"};
    damaged.localCrc = 1;
    Entry damagedDuplicate{.name = "dup.txt", .data = "damaged copy"};
    damagedDuplicate.localCrc = 1;
    const std::string bytes = BuildZip({
        damaged,
        {.name = "dup.txt", .data = "good copy"},
        damagedDuplicate,
        {.name = "ro.txt", .data = "new"},
        {.name = "self.zip", .data = "not the archive"},
        {.name = "alias.zip", .data = "not the archive either"},
        {.name = "after.txt", .data = "read after"},
        {.name = "user.txt/inner.txt", .data = "below a file"},
    });
    const std::string archive = Archive(bytes, "T/self.zip");
    std::filesystem::create_hard_link(root_ / "T/self.zip", root_ / "T/alias.zip");
    // Each write failure comes with the error of what failed: the move over the final name, or
    // the creation of the temporary file.
    const std::vector<Reported> expected = {
        Extracted("user.txt", zip::ExtractCrcMismatch),
        Extracted("dup.txt", zip::ExtractOk),
        Extracted("dup.txt", zip::ExtractCrcMismatch),
        Extracted("ro.txt", zip::ExtractWriteFailed, platform::ErrorAccessDenied),
        Extracted("self.zip", zip::ExtractWriteFailed, platform::ErrorAccessDenied),
        Extracted("alias.zip", zip::ExtractWriteFailed, platform::ErrorAccessDenied),
        Extracted("after.txt", zip::ExtractOk),
        Extracted("user.txt\\inner.txt", zip::ExtractWriteFailed, platform::ErrorPathNotFound),
    };
    EXPECT_EQ(Unpack(archive, Target()), expected);
    EXPECT_EQ(ReadFile(root_ / "T/user.txt"), "the user's");
    EXPECT_EQ(ReadFile(root_ / "T/dup.txt"), "good copy");
    EXPECT_EQ(ReadFile(root_ / "T/ro.txt"), "read-only");
    EXPECT_EQ(ReadFile(root_ / "T/self.zip"), bytes);
    EXPECT_EQ(ReadFile(root_ / "T/after.txt"), "read after");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "T"), std::filesystem::directory_iterator()),
              6);
}

// A folder entry succeeds only when a folder stands at its name afterwards.
TEST_F(UnpackDriverTest, FolderEntriesAreTruthful) {
    std::filesystem::create_directories(root_ / "T");
    std::filesystem::create_directories(root_ / "outside");
    std::filesystem::create_directory_symlink(root_ / "outside", root_ / "T/dirlink");
    const std::string archive = Archive(BuildZip({
        {.name = "file", .data = "a file"},
        {.name = "file/", .data = ""},
        {.name = "file/sub/", .data = ""},
        {.name = "dirlink/", .data = ""},
        {.name = "dirlink/made/", .data = ""},
        {.name = "real/", .data = ""},
    }));
    const auto folder = [](const char* name, zip::ExtractResult result) {
        return Reported{name, zip::EntryOutcome::Folder, result};
    };
    const std::vector<Reported> expected = {
        Extracted("file", zip::ExtractOk),
        folder("file\\", zip::ExtractWriteFailed),
        folder("file\\sub\\", zip::ExtractWriteFailed),
        folder("dirlink\\", zip::ExtractWriteFailed),
        folder("dirlink\\made\\", zip::ExtractWriteFailed),
        folder("real\\", zip::ExtractOk),
    };
    EXPECT_EQ(Unpack(archive, Target()), expected);
    EXPECT_TRUE(std::filesystem::is_empty(root_ / "outside"));
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "T/real"));

    // ExtractEntry itself, given a folder path.
    EXPECT_EQ(zip::ExtractEntry(archive.c_str(), (Target() + "file\\").c_str(), 0, 0, 0, 0), zip::ExtractWriteFailed);
    EXPECT_EQ(zip::ExtractEntry(archive.c_str(), (Target() + "new").c_str(), 0x10, 0, 0, 0), zip::ExtractOk);
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "T/new"));
}

// A target prepared by someone else: links to a folder and a file outside, a dangling link, a
// hard link to the file outside. Entries of those names replace the links in the target; an
// entry below the folder link fails; nothing outside changes.
TEST_F(UnpackDriverTest, LinksInTheTargetAreNeverFollowed) {
    namespace fs = std::filesystem;
    fs::create_directories(root_ / "outside");
    fs::create_directories(root_ / "T");
    WriteFile(root_ / "outside/victim.txt", "precious");
    fs::create_directory_symlink(root_ / "outside", root_ / "T/dirlink");
    fs::create_symlink(root_ / "outside/victim.txt", root_ / "T/filelink");
    fs::create_symlink(root_ / "outside/new.txt", root_ / "T/dangling");
    fs::create_hard_link(root_ / "outside/victim.txt", root_ / "T/hard");
    const std::string archive = Archive(BuildZip({
        {.name = "dirlink/evil.txt", .data = "x"},
        {.name = "dirlink/sub/deeper.txt", .data = "x"},
        {.name = "filelink", .data = "replaced"},
        {.name = "dangling", .data = "replaced"},
        {.name = "hard", .data = "replaced"},
    }));
    const std::vector<Reported> expected = {
        Extracted("dirlink\\evil.txt", zip::ExtractWriteFailed, platform::ErrorPathNotFound),
        Extracted("dirlink\\sub\\deeper.txt", zip::ExtractWriteFailed, platform::ErrorPathNotFound),
        Extracted("filelink", zip::ExtractOk),
        Extracted("dangling", zip::ExtractOk),
        Extracted("hard", zip::ExtractOk),
    };
    EXPECT_EQ(Unpack(archive, Target()), expected);
    for (const char* name : {"filelink", "dangling", "hard"}) {
        EXPECT_EQ(fs::symlink_status(root_ / "T" / name).type(), fs::file_type::regular) << name;
        EXPECT_EQ(ReadFile(root_ / "T" / name), "replaced") << name;
    }
    EXPECT_EQ(ReadFile(root_ / "outside/victim.txt"), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "outside"), fs::directory_iterator()), 1);
}

// The folder the entries go into is swapped for a link to a folder outside between two entries
// (from the report of the first). The driver keeps that folder open from entry to entry; the
// next entry still never goes through the link: removed, the folder is walked again and the link
// refused; moved away, the entry goes into the folder itself where it now stands.
TEST_F(UnpackDriverTest, FolderSwappedForALinkBetweenEntries) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void()> swap;
        zip::ExtractResult second;
        std::uint32_t secondError;
        const char* secondIn;  // where "two" was written, relative to the scratch folder
    };
    const fs::path sub = root_ / "T/sub";
    const Case cases[] = {
        {"removed", [&] { fs::remove_all(sub); }, zip::ExtractWriteFailed, platform::ErrorPathNotFound, nullptr},
        {"moved away", [&] { fs::rename(sub, root_ / "T/moved"); }, zip::ExtractOk, 0, "T/moved"},
    };
    const std::string archive = Archive(BuildZip({{.name = "sub/one", .data = "1"}, {.name = "sub/two", .data = "2"}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "T");
        fs::remove_all(root_ / "outside");
        fs::create_directories(root_ / "outside");
        std::vector<Reported> reported;
        zip::UnpackArchiveReporting(archive, Target(),
                                    [&](const std::string& name, zip::EntryOutcome outcome, zip::ExtractResult result,
                                        std::uint32_t writeError) {
                                        reported.push_back({name, outcome, result, writeError});
                                        if (reported.size() == 1) {
                                            c.swap();
                                            fs::create_directory_symlink(root_ / "outside", sub);
                                        }
                                    });
        const std::vector<Reported> expected = {Extracted("sub\\one", zip::ExtractOk),
                                                Extracted("sub\\two", c.second, c.secondError)};
        EXPECT_EQ(reported, expected);
        EXPECT_TRUE(fs::is_empty(root_ / "outside"));
        EXPECT_TRUE(fs::is_symlink(sub));
        if (c.secondIn != nullptr) {
            EXPECT_EQ(ReadFile(root_ / c.secondIn / "two"), "2");
        }
    }
}

// Entries that alternate among more folders than the file layer keeps open, with and without
// folder entries in front: every entry lands in its folder, no descriptor stays open after the
// run, and a process left with almost no free descriptors still extracts everything (the layer
// closes the folders it keeps and walks instead).
TEST_F(UnpackDriverTest, EntriesAlternatingAmongFolders) {
    namespace fs = std::filesystem;
    constexpr int folders = 70;
    // Built by appending: GCC 12 warns wrongly (-Wrestrict) about "f" + std::to_string(...).
    const auto folderName = [](int folder, const char* separator) {
        std::string name = "f";
        name += std::to_string(folder);
        name += separator;
        return name;
    };
    std::vector<Entry> entries;
    std::vector<Reported> expected;
    for (int round = 0; round < 3; ++round) {
        for (int folder = 0; folder < folders; ++folder) {
            const std::string name = folderName(folder, "/e") + std::to_string(round);
            entries.push_back({.name = name, .data = name});
            expected.push_back(Extracted(folderName(folder, "\\e") + std::to_string(round), zip::ExtractOk));
        }
    }
    std::vector<Entry> withFolders;
    for (int folder = 0; folder < folders; ++folder) withFolders.push_back({.name = folderName(folder, "/")});
    withFolders.insert(withFolders.end(), entries.begin(), entries.end());
    const auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    // The lowest descriptor number free now: every number below it is taken.
    const auto lowestFree = [] {
        const int fd = dup(0);
        close(fd);
        return static_cast<rlim_t>(fd);
    };
    struct Case {
        const char* what;
        const std::vector<Entry>& entries;
        rlim_t spareDescriptors;  // 0: the limit as it is
    };
    const Case cases[] = {
        {"folders made on the way", entries, 0},
        {"folder entries first", withFolders, 0},
        {"four spare descriptors", entries, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "T");
        const std::string archive = Archive(BuildZip(c.entries));
        const auto before = openDescriptors();
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        if (c.spareDescriptors > 0) {
            rlimit low = saved;
            low.rlim_cur = lowestFree() + c.spareDescriptors;
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        }
        std::vector<Reported> reported = Unpack(archive, Target());
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        std::erase_if(reported, [](const Reported& r) { return r.outcome == zip::EntryOutcome::Folder; });
        EXPECT_EQ(reported, expected);
        for (const Entry& entry : entries) EXPECT_EQ(ReadFile(root_ / "T" / entry.name), entry.data) << entry.name;
        EXPECT_EQ(openDescriptors(), before);
    }
}

// A file system mounted for one test, unmounted when it ends. Mounting needs root; the tests
// that need one skip with a message otherwise.
class Mount {
public:
    // `options` go to mount(8) as they stand, for instance "-t tmpfs -o size=64k tmpfs".
    Mount(const std::string& options, const std::filesystem::path& at) : at_(at) {
        std::filesystem::create_directories(at);
        mounted_ =
            geteuid() == 0 && std::system(("mount " + options + " '" + at.string() + "' 2>/dev/null").c_str()) == 0;
    }
    ~Mount() {
        if (mounted_) std::system(("umount -l '" + at_.string() + "'").c_str());
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// A full disk and a read-only target: every entry that cannot be written whole fails with
// ExtractWriteFailed and leaves no file, and the next entry is still tried.
TEST_F(UnpackDriverTest, FullDiskAndReadOnlyTarget) {
    const std::string archive = Archive(BuildZip({
        {.name = "big.bin", .data = std::string(200000, 'b')},
        {.name = "small.txt", .data = "fits"},
    }));
    {
        const Mount tmpfs("-t tmpfs -o size=64k tmpfs", root_ / "small");
        if (!tmpfs.mounted()) GTEST_SKIP() << "needs root and mount(8) for a 64 KiB tmpfs";
        const std::vector<Reported> expected = {Extracted("big.bin", zip::ExtractWriteFailed, platform::ErrorDiskFull),
                                                Extracted("small.txt", zip::ExtractOk)};
        EXPECT_EQ(Unpack(archive, Target("small")), expected);
        EXPECT_FALSE(std::filesystem::exists(root_ / "small/big.bin"));
        EXPECT_EQ(ReadFile(root_ / "small/small.txt"), "fits");
    }
    {
        std::filesystem::create_directories(root_ / "ro");
        const Mount bind("--bind '" + (root_ / "ro").string() + "'", root_ / "ro");
        ASSERT_TRUE(bind.mounted());
        ASSERT_EQ(std::system(("mount -o remount,ro,bind '" + (root_ / "ro").string() + "'").c_str()), 0);
        const std::string withFolder = Archive(BuildZip({
                                                   {.name = "small.txt", .data = "fits"},
                                                   {.name = "sub/", .data = ""},
                                               }),
                                               "folder.zip");
        const std::vector<Reported> expected = {
            Extracted("small.txt", zip::ExtractWriteFailed, platform::ErrorAccessDenied),
            {"sub\\", zip::EntryOutcome::Folder, zip::ExtractWriteFailed}};
        EXPECT_EQ(Unpack(withFolder, Target("ro")), expected);
        EXPECT_TRUE(std::filesystem::is_empty(root_ / "ro"));
    }
}

// The tool: DEST as typed on this system, one line per entry, exit status 0, 1, 2 or 64.
struct ToolRun {
    int status;
    std::string output;
    std::string errors;  // what went to stderr, when asked for
};

// `arguments` go through the shell as they stand; `before` is a shell command run first in the
// same shell (a limit to set). With `errorsFile`, stderr is kept there and read back; without,
// it is dropped.
ToolRun RunTool(const std::string& arguments, const std::filesystem::path& errorsFile = {},
                const std::string& before = "") {
    std::string command = before + std::string(UNPACK_TOOL) + " " + arguments + " 2>";
    if (errorsFile.empty())
        command += "/dev/null";
    else
        command.append("'").append(errorsFile.string()).append("'");
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    std::string errors;
    if (!errorsFile.empty()) {
        std::ifstream file(errorsFile, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        errors = text.str();
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output, errors};
}

// A file of 4 GiB or more without ZIP64 records: its end record's 32-bit offsets cannot reach its
// directory, and read wrapped they lead to other bytes. Here an archive stands at 4 GiB, behind a
// hole, and another of the same layout at the start, where the wrapped offsets point: the file is
// refused and nothing is extracted. The file is sparse: no 4 GiB are written.
TEST_F(UnpackDriverTest, RefusesArchivesOf4GiBOrMore) {
    const std::string wrong = BuildZip({{.name = "a.txt", .data = "WRONG"}});
    const std::string right = BuildZip({{.name = "a.txt", .data = "RIGHT"}});
    ASSERT_EQ(wrong.size(), right.size());
    const std::filesystem::path big = root_ / "big.zip";
    {
        std::ofstream out(big, std::ios::binary);
        out.write(wrong.data(), static_cast<std::streamsize>(wrong.size()));
        out.seekp(std::streamoff{1} << 32);
        out.write(right.data(), static_cast<std::streamsize>(right.size()));
        ASSERT_TRUE(out.good());
    }
    const zip::ArchiveSeen seen = zip::UnpackArchiveReporting(EnginePath(big), Target(), nullptr);
    EXPECT_EQ(seen.state, zip::ArchiveState::TooLarge);
    EXPECT_FALSE(std::filesystem::exists(root_ / "T/a.txt"));

    const ToolRun run = RunTool("extract '" + big.string() + "' '" + (root_ / "D").string() + "'", root_ / "err.txt");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.errors.find("unusable ZIP archive (4 GiB or larger"), std::string::npos) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(root_ / "D/a.txt"));
    std::filesystem::remove(big);
}

TEST_F(UnpackDriverTest, UnpackTool) {
    const std::string good =
        Archive(BuildZip({{.name = "d/", .data = ""}, {.name = "d/a.txt", .data = "tool"}}), "good.zip");
    const std::string dest = (root_ / "dest").string();
    ToolRun run = RunTool("extract " + (root_ / "good.zip").string() + " " + dest);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "d/\tFolder\nd/a.txt\tExtractOk\n");
    EXPECT_EQ(ReadFile(root_ / "dest/d/a.txt"), "tool");

    // A relative DEST is taken from the folder the tool starts in.
    run = RunTool("extract " + (root_ / "good.zip").string() + " " + "relative-dest");
    std::filesystem::remove_all("relative-dest");
    EXPECT_EQ(run.status, 0);

    Entry bad{.name = "bad.txt", .data = "x", .method = 7};
    Archive(BuildZip({{.name = "ok.txt", .data = "ok"}, bad}), "mixed.zip");
    run = RunTool("extract " + (root_ / "mixed.zip").string() + " " + dest);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "ok.txt\tExtractOk\nbad.txt\tExtractUnsupported\n");

    WriteFile(root_ / "junk.zip", "junk");
    run = RunTool("extract " + (root_ / "junk.zip").string() + " " + (root_ / "junkdest").string());
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "junkdest"));
    EXPECT_EQ(RunTool("list " + (root_ / "junk.zip").string()).status, 2);

    run = RunTool("list " + (root_ / "good.zip").string());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(
        run.output, "0\t0x0000\t0\t0\t00000000\t0\td/\n"
                    "0\t0x0000\t4\t4\t" +
                        [] {
                            char crc[9];
                            std::snprintf(crc, sizeof crc, "%08x", Crc32("tool"));
                            return std::string(crc);
                        }() +
                        "\t32\td/a.txt\n");

    for (const char* arguments : {"", "list", "extract a.zip", "list a b", "frobnicate a b"}) {
        EXPECT_EQ(RunTool(arguments).status, 64) << arguments;
    }
}

// What the tool says when it cannot do its work: one line on stderr naming the path and the
// trouble, nothing on stdout, and the exit status of the trouble's kind. --help is the one
// usage on stdout.
TEST_F(UnpackDriverTest, UnpackToolSaysWhatWentWrong) {
    Archive(BuildZip({{.name = "a.txt", .data = "tool"}}), "good.zip");
    WriteFile(root_ / "notes.txt", "plain text, no archive\n");
    const std::string zipBytes = BuildZip({{.name = "a.txt", .data = "tool"}});
    WriteFile(root_ / "cut.zip", zipBytes.substr(0, 40));  // a local header, no directory
    WriteFile(root_ / "nodot", zipBytes);
    std::filesystem::create_directory(root_ / "folder.zip");
    ASSERT_EQ(mkfifo((root_ / "pipe.zip").c_str(), 0644), 0);
    const std::string at = root_.string() + "/";
    const std::string missing = at + "missing.zip";
    const std::string cannotOpenMissing = "unpack: " + missing + ": cannot open: " + std::strerror(ENOENT) + "\n";
    const std::string notADirectory = std::make_error_code(std::errc::not_a_directory).message();
    const std::string isADirectory = std::make_error_code(std::errc::is_a_directory).message();

    struct Case {
        std::string arguments;
        int status;
        std::string errors;  // the whole of stderr, or its start when `errorsStart`
        bool errorsStart = false;
    };
    const Case cases[] = {
        {"list " + missing, 2, cannotOpenMissing},
        {"extract " + missing + " " + at + "d1", 2, cannotOpenMissing},
        {"list " + at + "notes.txt", 2,
         "unpack: " + at + "notes.txt: not a ZIP archive (no local header at its start)\n"},
        {"extract " + at + "notes.txt " + at + "d2", 2,
         "unpack: " + at + "notes.txt: not a ZIP archive (no local header at its start)\n"},
        {"list " + at + "cut.zip", 2,
         "unpack: " + at + "cut.zip: damaged ZIP archive (no readable end of central directory record)\n"},
        {"list " + at + "folder.zip", 2, "unpack: " + at + "folder.zip: cannot open: " + isADirectory + "\n"},
        {"list " + at + "nodot", 2, "unpack: " + at + "nodot: not taken for a ZIP archive: its path has no '.'\n"},
        // Only a regular file is an archive; a FIFO would make the tool wait for a writer.
        {"list " + at + "pipe.zip", 2, "unpack: " + at + "pipe.zip: not a regular file (a FIFO)\n"},
        {"extract " + at + "pipe.zip " + at + "d3", 2, "unpack: " + at + "pipe.zip: not a regular file (a FIFO)\n"},
        {"list /dev/null", 2, "unpack: /dev/null: not a regular file (a character device)\n"},
        // DEST below a file, and DEST a file itself: nothing is extracted. With an unusable
        // archive as well, each says what is wrong with it.
        {"extract " + at + "good.zip " + at + "notes.txt/sub", 1,
         "unpack: " + at + "notes.txt/sub: cannot make the folder: " + notADirectory + "\n"},
        {"extract " + at + "good.zip " + at + "notes.txt", 1,
         "unpack: " + at + "notes.txt: cannot make the folder: " + notADirectory + "\n"},
        {"extract " + missing + " " + at + "notes.txt", 2,
         cannotOpenMissing + "unpack: " + at + "notes.txt: cannot make the folder: " + notADirectory + "\n"},
        {"extract " + at + "good.zip ''", 64, "unpack: DEST is empty\nusage: unpack list ARCHIVE\n", true},
        {"list ''", 64, "unpack: ARCHIVE is empty\nusage: unpack list ARCHIVE\n", true},
        {"frobnicate a b", 64, "usage: unpack list ARCHIVE\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = RunTool(c.arguments, root_ / "stderr.txt");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.output, "");
        if (c.errorsStart)
            EXPECT_EQ(run.errors.substr(0, c.errors.size()), c.errors);
        else
            EXPECT_EQ(run.errors, c.errors);
    }

    // With one file descriptor left for its work (the dynamic loader needs it before the tool
    // runs, so no smaller limit can be tried), the archive opens and lists; each entry's own open
    // of the archive finds no descriptor and fails as a read, never as a verdict on the archive's
    // content. The limit is set in a subshell, so that the shell's redirection of stderr is not
    // bound by it.
    const std::string starved = "(exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 4; exec ";
    const ToolRun listed = RunTool("list " + at + "good.zip)", root_ / "stderr.txt", starved);
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.output, "");
    EXPECT_EQ(listed.errors, "");
    const ToolRun extracted = RunTool("extract " + at + "good.zip " + at + "d4)", root_ / "stderr.txt", starved);
    EXPECT_EQ(extracted.status, 1);
    EXPECT_NE(extracted.output.find("\tExtractReadFailed\n"), std::string::npos) << extracted.output;
    EXPECT_EQ(extracted.errors, "");

    // The usage, with the exit codes it names: on stdout and successful when asked for, on
    // stderr after a bad argument.
    const ToolRun usageError = RunTool("list", root_ / "stderr.txt");
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        const ToolRun run = RunTool(help, root_ / "stderr.txt");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.output, usageError.errors);
        EXPECT_NE(run.output.find("exit status: 0 "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(", 64 bad arguments"), std::string::npos) << run.output;
    }
}

// A name cannot forge result lines, and each printed line maps back to one name: '/' between
// folders, control characters escaped, so that every '\' printed begins an escape. Lines that
// cannot be written make the exit status 74, after the extraction has run to its end.
TEST_F(UnpackDriverTest, UnpackToolOutputIsOneLinePerEntry) {
    struct Case {
        std::string name;            // in the archive
        std::string printed;         // by both commands
        std::filesystem::path file;  // what extract makes of it, below DEST
    };
    const Case cases[] = {
        {"tab\there", "tab\\there", "tab\there"},
        {"dir\\tfile", "dir/tfile", "dir/tfile"},  // a '\' in the archive separates folders
        {"dir/nfile", "dir/nfile", "dir/nfile"},
        {"new\nline.txt\tExtractOk", "new\\nline.txt\\tExtractOk", "new\nline.txt\tExtractOk"},
        {"esc\x1b[31m\r\x7f\x01", "esc\\x1b[31m\\r\\x7f\\x01", "esc\x1b[31m\r\x7f\x01"},
        {"text\\x41", "text/x41", "text/x41"},  // a backslash-like sequence is a folder and a name
        {"caf\xe9 \\ plain.txt", "caf\xe9 / plain.txt", "caf\xe9 / plain.txt"},
    };
    std::vector<Entry> entries;
    for (const Case& c : cases) entries.push_back({.name = c.name, .data = c.name});
    Archive(BuildZip(entries), "names.zip");
    const std::string archive = (root_ / "names.zip").string();
    ToolRun run = RunTool("extract " + archive + " " + (root_ / "names").string());
    EXPECT_EQ(run.status, 0);
    std::string expected;
    for (const Case& c : cases) expected += c.printed + "\tExtractOk\n";
    EXPECT_EQ(run.output, expected);
    for (const Case& c : cases) EXPECT_EQ(ReadFile(root_ / "names" / c.file), c.name) << c.printed;

    run = RunTool("list " + archive);
    EXPECT_EQ(run.status, 0);
    std::istringstream lines(run.output);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line) && count < std::size(cases); ++count) {
        EXPECT_EQ(line.substr(line.rfind('\t') + 1), cases[count].printed);
    }
    EXPECT_EQ(count, std::size(cases));

    const std::string noSpace = std::string("unpack: stdout: cannot write: ") + std::strerror(ENOSPC) + "\n";
    for (const std::string& arguments :
         {"list " + archive, "extract " + archive + " " + (root_ / "full").string(), std::string("--help")}) {
        SCOPED_TRACE(arguments);
        run = RunTool(arguments + " >/dev/full", root_ / "stderr.txt");
        EXPECT_EQ(run.status, 74);
        EXPECT_EQ(run.errors, noSpace);
    }
    EXPECT_EQ(ReadFile(root_ / "full/tab\there"), "tab\there");
}

// A directory walk that stops before the end record's count leaves entries unlisted: the tool
// says so and exits 1, in both commands; the entries it got are listed and extracted. (The
// installer's driver extracts the entries it got and says nothing.)
TEST_F(UnpackDriverTest, UnpackToolTellsAWalkThatEndsEarly) {
    Entry pastWindow{.name = "b.txt", .data = "b"};
    pastWindow.comment = std::string(64000, 'c');  // the record cannot fit the 64000-byte buffer
    struct Case {
        const char* what;
        std::string bytes;
        std::string complaint;
        long listed;
    };
    const Case cases[] = {
        {"a count above the records",
         BuildZip({{.name = "a.txt", .data = "a"}, {.name = "b.txt", .data = "b"}}, "", "", 5),
         "ends after 2 of the 5 entries", 2},
        {"a record past the refill window",
         BuildZip({{.name = "a.txt", .data = "a"}, pastWindow, {.name = "c.txt", .data = "c"}}),
         "ends after 1 of the 3 entries", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = (root_ / "cut.zip").string();
        WriteFile(archive, c.bytes);
        const std::string complaint =
            "unpack: " + archive + ": the central directory " + c.complaint + " its end record counts\n";
        ToolRun run = RunTool("list " + archive, root_ / "stderr.txt");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, complaint);
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), c.listed);
        run = RunTool("extract " + archive + " " + (root_ / "cut").string(), root_ / "stderr.txt");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, complaint);
        EXPECT_EQ(ReadFile(root_ / "cut/a.txt"), "a");
    }
}

// DEST may be reached through a link of the user's; links inside DEST are never followed.
TEST_F(UnpackDriverTest, UnpackToolResolvesDestOnce) {
    Archive(BuildZip({{.name = "a.txt", .data = "through"}}), "good.zip");
    std::filesystem::create_directory(root_ / "real");
    std::filesystem::create_directory_symlink(root_ / "real", root_ / "destlink");
    const ToolRun run = RunTool("extract " + (root_ / "good.zip").string() + " " + (root_ / "destlink/sub").string());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(root_ / "real/sub/a.txt"), "through");
}

// Past a file-size limit the write fails instead of the signal ending the tool: the entry fails,
// leaves no file, and the next entry is extracted.
TEST_F(UnpackDriverTest, UnpackToolFileSizeLimit) {
    Archive(BuildZip({{.name = "big.bin", .data = std::string(100000, 'b')}, {.name = "small.txt", .data = "s"}}),
            "big.zip");
    // The limit is set in the shell that popen runs and holds for the tool it starts: 64 blocks
    // of 512 bytes (dash) or 1024 bytes (bash), below the 100000-byte entry either way.
    const ToolRun run =
        RunTool("extract " + (root_ / "big.zip").string() + " " + (root_ / "limited").string(), {}, "ulimit -f 64; ");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "big.bin\tExtractWriteFailed\nsmall.txt\tExtractOk\n");
    EXPECT_FALSE(std::filesystem::exists(root_ / "limited/big.bin"));
    EXPECT_EQ(ReadFile(root_ / "limited/small.txt"), "s");
}

// A target folder 10,000 levels deep (20,000 characters, far past PATH_MAX) can hold no entry:
// nothing is made, not even its first level, every entry fails, and the tool says why DEST is
// refused. Making its levels one path call at a time from the root cost minutes; ctest's
// timeout on this suite catches that coming back.
TEST_F(UnpackDriverTest, TargetTooDeepForAnyEntry) {
    const std::string archive = Archive(BuildZip({{.name = "d/", .data = ""}, {.name = "a.txt", .data = "a"}}));
    std::string relative;
    for (int level = 0; level < 10000; ++level) relative += "a/";
    std::string deep = EnginePath(root_) + "\\";
    for (int level = 0; level < 10000; ++level) deep += "a\\";
    EXPECT_EQ(Unpack(archive, deep), (std::vector<Reported>{{"d\\", zip::EntryOutcome::Folder, zip::ExtractWriteFailed},
                                                            Extracted("a.txt", zip::ExtractWriteFailed)}));
    EXPECT_FALSE(std::filesystem::exists(root_ / "a"));

    const ToolRun run =
        RunTool("extract " + (root_ / "test.zip").string() + " " + (root_ / relative).string(), root_ / "stderr.txt");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.errors.find(": its path is too long: no entry could be written below it"), std::string::npos)
        << run.errors.substr(run.errors.size() > 200 ? run.errors.size() - 200 : 0);
    EXPECT_FALSE(std::filesystem::exists(root_ / "a"));
}

}  // namespace
