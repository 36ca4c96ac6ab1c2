// The log's time stamps, its default file's name and its last line.
#include <gtest/gtest.h>

#include <string>

#include "app/log_format.h"

namespace {

TEST(LogTimeStamp, LocalTimeWithItsOffset) {
    const struct {
        app::LogClock clock;
        const char* expected;
    } cases[] = {
        {{2024, 5, 1, 14, 3, 22, 123, 120}, "2024-05-01T14:03:22.123+02:00"},
        {{2024, 1, 9, 7, 0, 5, 7, -300}, "2024-01-09T07:00:05.007-05:00"},
        {{2023, 12, 31, 23, 59, 59, 999, 0}, "2023-12-31T23:59:59.999+00:00"},
        // Half and three-quarter hours: India, Newfoundland, Nepal.
        {{2024, 3, 10, 1, 2, 3, 40, 330}, "2024-03-10T01:02:03.040+05:30"},
        {{2024, 3, 10, 1, 2, 3, 40, -150}, "2024-03-10T01:02:03.040-02:30"},
        {{2024, 3, 10, 1, 2, 3, 40, 345}, "2024-03-10T01:02:03.040+05:45"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::LogTimeStamp(c.clock), c.expected);
}

TEST(DefaultLogName, DateAndTimeThenAnAttemptNumber) {
    const app::LogClock clock{2024, 5, 1, 9, 3, 2, 500, 120};
    EXPECT_EQ(app::DefaultLogName(clock, 1), "Brunelaque-20240501-090302.log");
    EXPECT_EQ(app::DefaultLogName(clock, 2), "Brunelaque-20240501-090302-2.log");
    EXPECT_EQ(app::DefaultLogName(clock, 10), "Brunelaque-20240501-090302-10.log");
}

TEST(ExitLine, EachCodeWithTheMeaningOfItsRun) {
    // Every row of the table gives its own line: the removal's codes share values with the
    // install's and must still read as the removal's.
    for (const app::ExitCodeMeaning& row : app::ExitCodeMeanings) {
        EXPECT_EQ(app::ExitLine(row.run, row.code),
                  "exit " + std::to_string(static_cast<int>(row.code)) + ": " + row.meaning);
    }
    EXPECT_NE(app::ExitLine(app::Run::Install, app::ExitCode::Installed),
              app::ExitLine(app::Run::Removal, app::ExitCode::Removed));
    EXPECT_NE(app::ExitLine(app::Run::Install, app::ExitCode::WindowClosed).find("closed the window"), std::string::npos);
}

}  // namespace
