// The staged files made ahead of the engine on a thread of their own, through the real driver:
// whatever the list of names the thread follows (the archive's own, one with a name the engine
// never asks for, one that lacks a name, none), the engine stages exactly its good files, each
// whole under a distinct temporary name; nothing else is left in the target, the files made for
// names passed over included; and the run's count is left behind every name used.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/staged_files_ahead.h"
#include "tests/support/zip_writer.h"
#include "tests/win32/shell_test_support.h"
#include "zip/unpack.h"
#include "zip/unzip/extract.h"
#include "zip/unzip/streams.h"

namespace {

using shell_testing::ReadSmallFile;
using test_support::BuildZip;
using test_support::Entry;

// Every file below `folder`, with its path.
void Files(const std::string& folder, std::set<std::string>& files) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            Files(folder + "\\" + name, files);
        } else {
            files.insert(folder + "\\" + name);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// The number of a temporary name "...\~<hex>.tmp".
std::uint32_t NumberOf(const std::string& temporary) {
    const std::size_t tilde = temporary.rfind('~');
    return static_cast<std::uint32_t>(std::strtoul(temporary.c_str() + tilde + 1, nullptr, 16));
}

TEST(StagedFilesAheadTest, TheEngineStagesItsGoodFilesWhateverTheListFollowed) {
    shell_testing::TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    Entry refused{"docs/refused.txt", "never made"};
    refused.flags = 1;  // encrypted: refused before its file is created
    Entry damaged{"docs/damaged.txt", "damaged"};
    damaged.localCrc = 1;  // its file is made, then goes
    // Past the 259 characters of a path: the thread finds no temporary name for it, and the
    // engine fails it without asking for one.
    const std::string tooLong = "docs/" + std::string(250, 'x') + ".txt";
    const std::vector<Entry> entries = {
        {"docs/", ""},     {"docs/a.txt", "a"},    refused,       {"docs/b.txt", "b"}, damaged,
        {tooLong, "long"}, {"new/sub/d.txt", "d"}, {"e.txt", "e"}};
    const std::string archive = temp.path() + "\\payload.zip";
    ASSERT_TRUE(shell_testing::WriteFileBytes(archive, BuildZip(entries)));
    const std::map<std::string, std::string> good = {
        {"docs\\a.txt", "a"}, {"docs\\b.txt", "b"}, {"new\\sub\\d.txt", "d"}, {"e.txt", "e"}};
    const std::vector<std::string> listed = {"docs\\a.txt",
                                             "docs\\refused.txt",
                                             "docs\\b.txt",
                                             "docs\\damaged.txt",
                                             "docs\\" + tooLong.substr(5),
                                             "new\\sub\\d.txt",
                                             "e.txt"};

    struct Case {
        const char* what;
        std::vector<std::string> names;  // relative to the target
        bool someMadeAhead;
    };
    const std::vector<Case> cases = {
        {"the archive's own list", listed, true},
        {"a name the engine never asks for",
         {"docs\\a.txt", "docs\\gone.txt", "docs\\refused.txt", "docs\\b.txt", "docs\\damaged.txt", "new\\sub\\d.txt",
          "e.txt"},
         true},
        {"a name missing from the list", {"docs\\a.txt", "docs\\b.txt", "new\\sub\\d.txt"}, true},
        {"no list", {}, false},
    };
    int run = 0;
    for (const std::size_t threads : {std::size_t{1}, app::StagedFilesAhead::ThreadsByDefault})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", threads: " + std::to_string(threads));
            const std::string target = temp.path() + "\\run" + std::to_string(run++);
            // docs stands: the threads make its files before the engine gets there, those of names
            // the engine passes over among them; new\sub does not: the engine makes it.
            ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
            ASSERT_TRUE(CreateDirectoryA((target + "\\docs").c_str(), nullptr));
            std::vector<std::string> outputNames;
            for (const std::string& name : c.names) outputNames.push_back(target + "\\" + name);

            zip::State.BusyFlag = false;
            std::map<std::string, std::string> staged;  // final name: temporary name
            std::vector<platform::File> handles;
            zip::StagedFiles staging;
            staging.nextNumber = 5;
            staging.receive = [&](const char* temporary, const char* final, platform::File open) {
                staged[final] = temporary;
                handles.push_back(open);
            };
            int madeAhead = 0;
            {
                app::StagedFilesAhead ahead(staging, outputNames, threads);
                if (staging.take) {
                    const auto take = staging.take;
                    staging.take = [&, take](const char* name, char(&temporary)[zip::MaxPathLength + 1],
                                             platform::File& output) {
                        const bool made = take(name, temporary, output);
                        madeAhead += made ? 1 : 0;
                        return made;
                    };
                }
                zip::UnpackArchiveReporting(archive, target + "\\", nullptr, 0, 0, nullptr, &staging);
            }
            EXPECT_FALSE(staging.take);
            for (platform::File& handle : handles) platform::CloseFile(handle);
            EXPECT_EQ(madeAhead > 0, c.someMadeAhead) << madeAhead;

            std::set<std::string> expectedFiles;
            std::set<std::uint32_t> numbers;
            ASSERT_EQ(staged.size(), good.size());
            for (const auto& [name, bytes] : good) {
                const auto found = staged.find(target + "\\" + name);
                ASSERT_NE(found, staged.end()) << name;
                EXPECT_EQ(ReadSmallFile(found->second), bytes) << name;
                expectedFiles.insert(found->second);
                numbers.insert(NumberOf(found->second));
                EXPECT_LT(NumberOf(found->second), staging.nextNumber) << found->second;
                EXPECT_GE(NumberOf(found->second), 5u) << found->second;
            }
            EXPECT_EQ(numbers.size(), good.size()) << "two files of one number";
            std::set<std::string> files;
            Files(target, files);
            EXPECT_EQ(files, expectedFiles);
        }
}

}  // namespace
