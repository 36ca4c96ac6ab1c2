// The helpers behind the driver's and the extraction's guards: the spans entries claim in the
// archive, and the temporary name an entry is written to.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "zip/data_spans.h"
#include "zip/unzip/temporary_name.h"

namespace {

TEST(DataSpansTest, EntriesSideBySideNeverMeetOverlapsDo) {
    zip::ClaimedSpans claimed;
    EXPECT_EQ(zip::EntrySpan(100, 50).Length, 80u);
    EXPECT_EQ(zip::EntrySpan(100, 0xFFFFFFFF).Length, 30u);                                    // a size kept elsewhere
    EXPECT_EQ(zip::EntrySpan(0xFFFFFFF0, 0xFFFFFFF0).Length, std::uint64_t{0xFFFFFFF0} + 30);  // no wrap
    struct Case {
        std::uint32_t header, packed;
        bool claimed;
    };
    const Case cases[] = {
        {1000, 100, true},   // [1000, 1130)
        {1130, 0, true},     // right behind it: [1130, 1160)
        {900, 70, true},     // right in front of it: [900, 1000)
        {1000, 100, false},  // the same local header again
        {1129, 10, false},   // a header inside the data before it
        {850, 60, false},    // data running into the next header
        {0, 5000, false},    // one entry's data over all the others
        {1160, 40, true},   {2000, 0, true},
    };
    for (const Case& c : cases) {
        const zip::DataSpan span = zip::EntrySpan(c.header, c.packed);
        const bool free = !zip::MeetsClaimed(claimed, span);
        EXPECT_EQ(free, c.claimed) << c.header;
        if (free) zip::Claim(claimed, span);
    }
    EXPECT_EQ(claimed.Ends.size(), 5u);
    // A claim over spans claimed before merges with them, and with nothing beyond.
    zip::Claim(claimed, {950, 300});
    EXPECT_EQ(claimed.Ends, (std::map<std::uint64_t, std::uint64_t>{{900, 1250}, {2000, 2030}}));
}

TEST(TemporaryNameTest, SameFolderAndNeverLongerThanRoomAllows) {
    char name[zip::MaxPathLength + 1];
    ASSERT_TRUE(zip::TemporaryName("C:\\T\\sub\\file.txt", 0, name));
    EXPECT_STREQ(name, "C:\\T\\sub\\~0.tmp");
    ASSERT_TRUE(zip::TemporaryName("C:\\T\\sub\\file.txt", 15, name));
    EXPECT_STREQ(name, "C:\\T\\sub\\~f.tmp");
    ASSERT_TRUE(zip::TemporaryName("C:\\T\\sub\\file.txt", 0x1234abcd, name));
    EXPECT_STREQ(name, "C:\\T\\sub\\~1234abcd.tmp");
    ASSERT_TRUE(zip::TemporaryName("file.txt", 1, name));
    EXPECT_STREQ(name, "~1.tmp");
    EXPECT_FALSE(zip::TemporaryName("C:\\T\\folder\\", 0, name));  // no last level

    // Near the limit the name is cut to the room the final name's folder leaves.
    const std::string folder = "C:\\" + std::string(zip::MaxPathLength - 4 - 3, 'f') + "\\";  // 256 characters
    ASSERT_TRUE(zip::TemporaryName((folder + "abc").c_str(), 2, name));
    EXPECT_EQ(std::string(name), folder + "~2.");
    const std::string fuller = "C:\\" + std::string(zip::MaxPathLength - 4 - 1, 'f') + "\\";  // 258 characters
    ASSERT_TRUE(zip::TemporaryName((fuller + "a").c_str(), 0, name));
    EXPECT_EQ(std::string(name), fuller + "~");
    EXPECT_FALSE(zip::TemporaryName((fuller + "a").c_str(), 1, name));   // every variant would be "~"
    EXPECT_FALSE(zip::TemporaryName((fuller + "ab").c_str(), 0, name));  // 260: the final name does not fit
}

TEST(TemporaryNameTest, TheWholeNamesAreKnownAgain) {
    for (const char* leaf : {"~0.tmp", "~f.tmp", "~1234abcd.tmp"}) EXPECT_TRUE(zip::IsTemporaryLeafName(leaf)) << leaf;
    for (const char* leaf : {"~.tmp", "~123456789.tmp", "~1A.tmp", "~1.TMP", "~1.tmp.txt", "1.tmp", "~1", "~g.tmp"})
        EXPECT_FALSE(zip::IsTemporaryLeafName(leaf)) << leaf;
}

// The one search over temporary names: it asks about each name in turn, goes on past the taken
// ones, stops after TemporaryNameAttempts of them or where no name is left, and leaves the number
// behind every name it asked about.
TEST(TemporaryNameTest, TheSearchStopsAtAFreeNameOrAtItsCap) {
    const std::string fuller = "C:\\" + std::string(zip::MaxPathLength - 4 - 1, 'f') + "\\";  // room for "~" alone
    constexpr std::uint32_t Endless = ~std::uint32_t{0};
    struct Case {
        const char* what;
        std::string outputName;
        std::uint32_t first;
        std::uint32_t takenInARow;  // the names the search is told are taken before a free one
        zip::NameSearch found;
        std::string name;  // on Free
        std::uint32_t asked;
    };
    const Case cases[] = {
        {"free at once", "C:\\T\\a.txt", 0, 0, zip::NameSearch::Free, "C:\\T\\~0.tmp", 1},
        {"three taken", "C:\\T\\a.txt", 7, 3, zip::NameSearch::Free, "C:\\T\\~a.tmp", 4},
        {"free at the last try", "C:\\T\\a.txt", 0, zip::TemporaryNameAttempts - 1, zip::NameSearch::Free,
         "C:\\T\\~fff.tmp", zip::TemporaryNameAttempts},
        {"every name taken", "C:\\T\\a.txt", 0x20, Endless, zip::NameSearch::AllTaken, "", zip::TemporaryNameAttempts},
        {"no room for a number past 0", fuller + "a", 1, 0, zip::NameSearch::NoRoom, "", 0},
        {"no room once 0 is taken", fuller + "a", 0, Endless, zip::NameSearch::NoRoom, "", 1},
        {"no last level", "C:\\T\\folder\\", 0, 0, zip::NameSearch::NoRoom, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> asked;
        std::uint32_t number = c.first;
        char name[zip::MaxPathLength + 1];
        const zip::NameSearch found =
            zip::FindTemporaryName(c.outputName.c_str(), number, name, [&](const char* tried) {
                asked.emplace_back(tried);
                return asked.size() <= c.takenInARow;
            });
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(asked.size(), c.asked);
        EXPECT_EQ(number, c.first + c.asked);
        if (c.found == zip::NameSearch::Free) {
            EXPECT_EQ(std::string(name), c.name);
            EXPECT_EQ(asked.back(), c.name);
        }
        // Every name asked about is a different one.
        std::ranges::sort(asked);
        EXPECT_EQ(std::ranges::adjacent_find(asked), asked.end());
    }
}

}  // namespace
