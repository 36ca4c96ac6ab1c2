// The installer's folder making: its failure stays pending until it is taken.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/pending_io.h"

namespace {

namespace fs = std::filesystem;

// Runs platform::CreateDir in a scratch folder made for the test and reads the outcome afterwards
// through TakeIoResult, which hands over the pending code and resets it to zero.
class PendingIo : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("pending_io_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // A code left pending by earlier calls would otherwise be taken for this test's own.
        platform::TakeIoResult();
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(PendingIo, FailedCreateDirIsClearedByTakingTheResult) {
    // The parent "missing" does not exist, so this call has to fail.
    platform::CreateDir(Path("missing/child"));
    EXPECT_EQ(platform::TakeIoResult(), 3u);  // path not found
    EXPECT_EQ(platform::TakeIoResult(), 0u);
    platform::CreateDir(Path("made"));
    EXPECT_EQ(platform::TakeIoResult(), 0u);
    EXPECT_TRUE(fs::is_directory(Path("made")));
}

}  // namespace
