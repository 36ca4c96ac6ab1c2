// The installer's portable parts around the uninstaller: the payload's directory read from the
// archive's bytes, and the switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/payload_directory.h"
#include "tests/support/zip_writer.h"

namespace {

using test_support::BuildZip;

std::optional<std::vector<app::PayloadEntry>> Read(const std::string& archive) {
    return app::ReadPayloadDirectory(archive.data(), archive.size());
}

TEST(ReadPayloadDirectory, NamesSizesAndFoldersInOrder) {
    const std::string archive = BuildZip(
        {{.name = "docs/"}, {.name = "docs/a.txt", .data = "hello"}, {.name = "b.bin", .data = std::string(300, 'x')}},
        "a comment", "MZ stub in front");
    const auto entries = Read(archive);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3u);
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
    countTooHigh[countTooHigh.size() - 22 + 10] = 3;  // the end record's entry count
    std::string cutDirectory = good;
    cutDirectory[cutDirectory.size() - 22 + 12] = static_cast<char>(0xFF);  // directory size past the start
    cutDirectory[cutDirectory.size() - 22 + 13] = static_cast<char>(0xFF);
    std::string longName = good;
    const auto second = longName.rfind("PK\x01\x02");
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
    EXPECT_FALSE(app::ReadPayloadDirectory(nullptr, 0));
}

TEST(InstalledName, AsTheDirectoryReaderDeliversIt) {
    EXPECT_EQ(app::InstalledName("docs/images/a.png"), "docs\\images\\a.png");
    EXPECT_EQ(app::InstalledName("docs/"), "docs\\");
    EXPECT_EQ(app::InstalledName(std::string("a.txt\0.exe", 9)), "a.txt");
    EXPECT_EQ(app::InstalledName(std::string(300, 'n')), std::string(259, 'n'));
}

TEST(ParseOptions, SwitchesAndUnknownArguments) {
    const struct {
        std::vector<std::string> arguments;
        bool silent, uninstall;
        std::vector<std::string> unknown;
    } cases[] = {
        {{}, false, false, {}},
        {{"/S"}, true, false, {}},
        {{"/s"}, true, false, {}},
        {{"/uninstall"}, false, true, {}},
        {{"/UNINSTALL", "/S"}, true, true, {}},
        {{"/silent"}, false, false, {"/silent"}},
        {{"-S", "/S"}, true, false, {"-S"}},
        {{"S"}, false, false, {"S"}},
        {{""}, false, false, {""}},
    };
    for (const auto& c : cases) {
        const app::Options options = app::ParseOptions(c.arguments);
        const std::string what = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(options.silent, c.silent) << what;
        EXPECT_EQ(options.uninstall, c.uninstall) << what;
        EXPECT_EQ(options.unknown, c.unknown) << what;
    }
}

}  // namespace
