// The installer's portable parts around the uninstaller: the payload's directory read from the
// archive's bytes, and the switches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/payload_directory.h"
#include "tests/support/zip_writer.h"

namespace {

using test_support::BuildZip;

// Exercises the portable code that lists a payload, names its installed files and folders, and
// parses the switches. Archives are built in memory, sometimes damaged by overwriting single
// bytes, and handed over here as pointer and length; an empty optional means the directory was
// refused, which differs from a list with no entries. One test also sends archives through the
// build's Python script and requires the cut to read the same as the whole. The folder and switch
// tests are tables whose rows do not depend on each other.
std::optional<std::vector<app::PayloadEntry>> Read(const std::string& archive) {
    return app::ReadPayloadDirectory(archive.data(), archive.size());
}

TEST(ReadPayloadDirectory, NamesSizesAndFoldersInOrder) {
    // The stub shifts the whole archive away from offset 0 and the comment moves the end record
    // away from the last 22 bytes, so the reader has to cope with both.
    const std::string archive = BuildZip(
        {{.name = "docs/"}, {.name = "docs/a.txt", .data = "hello"}, {.name = "b.bin", .data = std::string(300, 'x')}},
        "a comment", "MZ stub in front");
    const auto entries = Read(archive);
    ASSERT_TRUE(entries);
    // Stops the test here on a wrong count, because the checks below index the vector directly.
    ASSERT_EQ(entries->size(), 3u);
    // The name keeps its slash as stored in the archive; turning it into a Windows path is
    // InstalledName's work, tested below.
    EXPECT_EQ((*entries)[0].name, "docs/");
    EXPECT_TRUE((*entries)[0].folder);
    EXPECT_EQ((*entries)[1].name, "docs/a.txt");
    EXPECT_EQ((*entries)[1].size, 5u);
    EXPECT_FALSE((*entries)[1].folder);
    EXPECT_EQ((*entries)[2].size, 300u);
}

TEST(ReadPayloadDirectory, DamagedArchivesGiveNothing) {
    const std::string good = BuildZip({{.name = "a.txt", .data = "abc"}, {.name = "b.txt", .data = "de"}});
    std::string countTooHigh = good;
    // Without a comment the end record is the last 22 bytes, and the total entry count starts 10
    // bytes into it. The directory holds two headers, so a count of 3 asks for one that is not
    // there.
    countTooHigh[countTooHigh.size() - 22 + 10] = 3;  // the end record's entry count
    std::string cutDirectory = good;
    // The directory size starts at byte 12 of the end record, low byte first. Setting its two low
    // bytes to 0xFF claims at least 65535 bytes, far more than this small archive has.
    cutDirectory[cutDirectory.size() - 22 + 12] = static_cast<char>(0xFF);  // directory size past the start
    cutDirectory[cutDirectory.size() - 22 + 13] = static_cast<char>(0xFF);
    std::string longName = good;
    // Searching from the back finds the last central directory header, the one of b.txt.
    const auto second = longName.rfind("PK\x01\x02");
    // The name length starts at byte 28 of the header. 0x7F claims 127 bytes where b.txt has 5,
    // which reaches past the end of the archive.
    longName[second + 28] = 0x7F;  // the last header's name runs past the end record
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"no end record", "just some bytes that are not an archive at all"},
        {"more entries counted than the directory holds", countTooHigh},
        {"directory larger than what stands before the end record", cutDirectory},
        {"a name running past the directory", longName},
        {"cut in the end record", good.substr(0, good.size() - 5)},
    };
    for (const auto& c : cases) EXPECT_FALSE(Read(c.bytes)) << c.what;
    // Kept apart from the empty string above, whose data() is not a null pointer.
    EXPECT_FALSE(app::ReadPayloadDirectory(nullptr, 0));
}

// The uninstaller carries the payload's directory as scripts/make-payload-directory.py cuts it
// out at build time: read from the cut, the directory must give exactly what the whole archive
// gives (the same names, sizes and folders, or nothing for both), without the entries' data.
std::string CutDirectory(const std::string& archive) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "payload-directory-test";
    std::filesystem::create_directories(folder);
    const std::filesystem::path in = folder / "payload.zip";
    const std::filesystem::path out = folder / "payload_directory.bin";
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the script runs. Binary mode keeps line-feed bytes in the archive unchanged.
    std::ofstream(in, std::ios::binary) << archive;
    // The folder is reused by every case. Without this, a script that wrote nothing would leave
    // the previous case's cut to be read as this one's.
    std::filesystem::remove(out);
    std::string command = PYTHON;
    command += " " PAYLOAD_DIRECTORY_SCRIPT " " + in.string() + " " + out.string();
    // The script has to exit with 0 for damaged archives too: what the reader refuses is still
    // something it must be able to cut.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream cut(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(cut), std::istreambuf_iterator<char>());
}

TEST(ReadPayloadDirectory, TheUninstallersCutListsWhatTheArchiveLists) {
    // A long run of one letter, which the search at the end of the loop can recognize if any of it
    // slips into the cut.
    const std::string data(5000, 'd');
    const std::string good = BuildZip({{.name = "docs/"}, {.name = "docs/a.txt", .data = data}, {.name = "b.bin"}},
                                      "a comment", "MZ stub in front");
    // A comment that holds an end record signature: the reader takes the last one it meets
    // searching back, inside the comment, and the cut must lead it to the same one.
    const std::string signatureInComment =
        BuildZip({{.name = "a.txt", .data = data}}, std::string("x PK\x05\x06", 6) + std::string(30, '\0'));
    std::string cutDirectory = good;
    // As in the test above, with 9 more bytes to step over: the length of "a comment", which
    // stands behind the end record.
    cutDirectory[cutDirectory.size() - 22 - 9 + 12] = static_cast<char>(0xFF);  // directory size past the start
    cutDirectory[cutDirectory.size() - 22 - 9 + 13] = static_cast<char>(0xFF);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"an archive with a stub in front and a comment", good},
        {"an end record signature in the comment", signatureInComment},
        {"a directory larger than what stands before the end record", cutDirectory},
        {"no end record", "just some bytes that are not an archive at all"},
        {"shorter than an end record", "PK"},
    };
    for (const auto& c : cases) {
        const std::string cut = CutDirectory(c.bytes);
        const auto whole = Read(c.bytes);
        const auto fromCut = Read(cut);
        // Two refusals count as agreement. When just one side is refused the test stops, since the
        // lines below read through both optionals.
        ASSERT_EQ(whole.has_value(), fromCut.has_value()) << c.what;
        if (!whole) continue;
        ASSERT_EQ(whole->size(), fromCut->size()) << c.what;
        for (std::size_t i = 0; i < whole->size(); ++i) {
            EXPECT_EQ((*whole)[i].name, (*fromCut)[i].name) << c.what;
            EXPECT_EQ((*whole)[i].size, (*fromCut)[i].size) << c.what;
            EXPECT_EQ((*whole)[i].folder, (*fromCut)[i].folder) << c.what;
        }
        // A hundred d's in a row can come from nothing but a.txt's data, as no name or comment
        // here holds such a run.
        EXPECT_EQ(cut.find(data.substr(0, 100)), std::string::npos) << c.what << ": the cut carries entry data";
    }
}

TEST(InstalledName, AsTheDirectoryReaderDeliversIt) {
    EXPECT_EQ(app::InstalledName("docs/images/a.png"), "docs\\images\\a.png");
    // The trailing separator is kept, so a folder entry can still be told from a file after the
    // conversion.
    EXPECT_EQ(app::InstalledName("docs/"), "docs\\");
    // The explicit length carries the NUL into the string: five letters of a.txt, the NUL and
    // three more bytes. The name ends at the NUL, so what follows must not show up.
    EXPECT_EQ(app::InstalledName(std::string("a.txt\0.exe", 9)), "a.txt");
    // An overlong name is cut to 259 characters, not refused.
    EXPECT_EQ(app::InstalledName(std::string(300, 'n')), std::string(259, 'n'));
}

// The folders both the install and the removal work through: each once, parents before their
// folders, those of names that lead out of the install folder left out.
TEST(PayloadFolders, EachOnceParentsFirstNoneLeadingOut) {
    const auto entries = [](std::initializer_list<const char*> names) {
        std::vector<app::PayloadEntry> payload;
        // Sets the folder flag from the trailing slash, as the directory reader reports for
        // "docs/". The size is 0 because the folder list does not depend on it.
        for (const char* name : names) payload.push_back({name, 0, std::string(name).ends_with('/')});
        return payload;
    };
    const struct {
        const char* what;
        std::vector<app::PayloadEntry> payload;
        // Written with backslashes and no trailing one. Order counts: shallower folders come first
        // and, at equal depth, the one met first. In the third row b/c/d.txt brings b and b\c,
        // then a/ brings a, which gives b, a, b\c; the later b/ and b/c/ add nothing.
        std::vector<std::string> folders;
    } cases[] = {
        {"files in the install folder only", entries({"a.txt", "b.txt"}), {}},
        {"a file's folders without folder entries", entries({"b/c/d.txt"}), {"b", "b\\c"}},
        {"a deeper folder named before a shallower one", entries({"b/c/d.txt", "a/", "b/", "b/c/"}),
         {"b", "a", "b\\c"}},
        {"names leading out add nothing", entries({"../up/x.txt", "/rooted/y.txt", "C:/drive/z.txt", "ok/z.txt"}),
         {"ok"}},
    };
    for (const auto& c : cases) EXPECT_EQ(app::PayloadFolders(c.payload), c.folders) << c.what;
}

TEST(ParseOptions, SwitchesAndUnknownArguments) {
    // An empty optional is needed for "no log switch", because 0 is a valid position.
    constexpr std::optional<std::size_t> NoLog;
    const struct {
        std::vector<std::string> arguments;
        bool silent, uninstall, downgrade;
        // The position of the log switch among the arguments, not its path. The last one wins:
        // "/Log=a" at 0 and "/LOG" at 2 give 2.
        std::optional<std::size_t> logArgument;
        // Kept in the order and spelling given. An unknown argument does not stop the parsing:
        // "-S" lands here while the "/S" behind it still sets silent.
        std::vector<std::string> unknown;
    } cases[] = {
        {{}, false, false, false, NoLog, {}},
        {{"/S"}, true, false, false, NoLog, {}},
        {{"/s"}, true, false, false, NoLog, {}},
        {{"/uninstall"}, false, true, false, NoLog, {}},
        {{"/UNINSTALL", "/S"}, true, true, false, NoLog, {}},
        {{"/downgrade", "/S"}, true, false, true, NoLog, {}},
        {{"/DOWNGRADE=1"}, false, false, false, NoLog, {"/DOWNGRADE=1"}},
        {{"/silent"}, false, false, false, NoLog, {"/silent"}},
        {{"-S", "/S"}, true, false, false, NoLog, {"-S"}},
        {{"S"}, false, false, false, NoLog, {"S"}},
        {{""}, false, false, false, NoLog, {""}},
        {{"/LOG"}, false, false, false, 0, {}},
        {{"/S", "/log=C:\\Logs\\x y.log"}, true, false, false, 1, {}},
        {{"/Log=a", "/uninstall", "/LOG", "/DOWNGRADE"}, false, true, true, 2, {}},
        // A log switch with nothing to write to, or another spelling, is no log switch.
        {{"/LOG="}, false, false, false, NoLog, {"/LOG="}},
        {{"/LOGS"}, false, false, false, NoLog, {"/LOGS"}},
        {{"/LOG:x.log"}, false, false, false, NoLog, {"/LOG:x.log"}},
        {{"LOG=x.log"}, false, false, false, NoLog, {"LOG=x.log"}},
    };
    for (const auto& c : cases) {
        const app::Options options = app::ParseOptions(c.arguments);
        // Labels a failure with the row's last argument. The first row has none, and back() on an
        // empty vector is undefined.
        const std::string what = c.arguments.empty() ? "(none)" : c.arguments.back();
        EXPECT_EQ(options.silent, c.silent) << what;
        EXPECT_EQ(options.uninstall, c.uninstall) << what;
        EXPECT_EQ(options.downgrade, c.downgrade) << what;
        EXPECT_EQ(options.logArgument, c.logArgument) << what;
        EXPECT_EQ(options.unknown, c.unknown) << what;
    }
}

}  // namespace
