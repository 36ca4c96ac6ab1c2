// The install's journal read back as it was written, whatever bytes its names hold; and refused
// when it is damaged, cut short, or names a path that could lead out of the install folder.
#include <gtest/gtest.h>

#include "app/journal.h"

namespace {

app::Journal Sample() {
    app::Journal journal;
    journal.stage = app::JournalStage::Committing;
    journal.madeParentFolder = true;
    journal.madeInstallFolder = false;
    journal.madeFolders = {"docs", "docs\\deep"};
    journal.folders = {"docs", "docs\\deep", "odd\tname\\with\nbreaks\\and \\\\ slashes"};
    journal.files = {{"docs\\~0.tmp", "docs\\a.txt", "docs\\~5.tmp"},
                     {"~1.tmp", "caf\xE9\r.txt", "~6.tmp"},
                     {"~2.tmp", "Desinstaller.exe", "~7.tmp"},
                     {"~3.tmp", "nouveau.txt", ""}};
    journal.version = "2.0.1";
    journal.publisher = "Edit\xE9ur\tX";
    journal.payloadBytes = 12345678901ull;
    return journal;
}

TEST(Journal, ReadBackAsWritten) {
    for (const app::JournalStage stage :
         {app::JournalStage::Staging, app::JournalStage::Committing, app::JournalStage::Committed}) {
        app::Journal journal = Sample();
        journal.stage = stage;
        const std::optional<app::Journal> read = app::ParseJournal(app::FormatJournal(journal));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, journal);
    }
    EXPECT_EQ(app::ParseJournal(app::FormatJournal(app::Journal{})), app::Journal{});
}

TEST(Journal, RefusesWhatIsNotWhole) {
    const std::string text = app::FormatJournal(Sample());
    EXPECT_FALSE(app::ParseJournal(""));
    EXPECT_FALSE(app::ParseJournal(text.substr(0, text.size() - 1)));  // cut in the end line
    for (std::size_t cut = 0; cut < text.size(); cut += 7) EXPECT_FALSE(app::ParseJournal(text.substr(0, cut))) << cut;
    std::string flipped = text;
    flipped[flipped.find("a.txt")] = 'b';
    EXPECT_FALSE(app::ParseJournal(flipped));
}

// A journal whose CRC is right but whose paths would leave the install folder.
TEST(Journal, RefusesPathsThatLeaveTheInstallFolder) {
    for (const char* path : {"..\\x", "docs\\..\\..\\x", "\\Windows\\x", "C:\\x", ""}) {
        app::Journal journal = Sample();
        journal.files[0].final = path;
        EXPECT_FALSE(app::ParseJournal(app::FormatJournal(journal))) << path;
        journal = Sample();
        journal.madeFolders[0] = path;
        EXPECT_FALSE(app::ParseJournal(app::FormatJournal(journal))) << path;
    }
}

}  // namespace
