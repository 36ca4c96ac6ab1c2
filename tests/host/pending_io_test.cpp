// The installer's file layer: errors stay pending until a check collects them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/io_error.h"
#include "platform/pending_io.h"

namespace {

namespace fs = std::filesystem;

class PendingIo : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("pending_io_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        platform::TakeIoResult();
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(PendingIo, WriteThenCheckRaisesNothing) {
    platform::ByteFile file;
    file.Rewrite(Path("Zip.dat"));
    platform::CheckIo();
    file.BlockWrite("abc", 3);
    platform::CheckIo();
    file.Close();
    platform::CheckIo();
    std::ifstream in(Path("Zip.dat"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc");
}

TEST_F(PendingIo, RewriteTruncatesAnExistingFile) {
    std::ofstream(Path("Zip.dat")) << "an older and longer content";
    platform::ByteFile file;
    file.Rewrite(Path("Zip.dat"));
    file.BlockWrite("new", 3);
    file.Close();
    platform::CheckIo();
    EXPECT_EQ(fs::file_size(Path("Zip.dat")), 3u);
}

TEST_F(PendingIo, CreatingOverAFolderRaisesAccessDenied) {
    fs::create_directory(Path("Zip.dat"));
    platform::ByteFile file;
    file.Rewrite(Path("Zip.dat"));
    try {
        platform::CheckIo();
        FAIL() << "no I/O error raised";
    } catch (const platform::IoError& e) {
        EXPECT_EQ(e.code(), 5u);
        EXPECT_STREQ(e.what(), "Acc\xE8s au fichier refus\xE9");
    }
    platform::CheckIo();  // the check collected the error
}

TEST_F(PendingIo, FailedCreateDirIsClearedByTakingTheResult) {
    platform::CreateDir(Path("missing/child"));
    EXPECT_EQ(platform::TakeIoResult(), 3u);  // path not found
    EXPECT_EQ(platform::TakeIoResult(), 0u);
    platform::CreateDir(Path("made"));
    EXPECT_EQ(platform::TakeIoResult(), 0u);
    EXPECT_TRUE(fs::is_directory(Path("made")));
}

TEST_F(PendingIo, WriteToUnopenedFileIsPending) {
    platform::ByteFile file;
    file.Rewrite(Path("missing/Zip.dat"));
    EXPECT_EQ(platform::TakeIoResult(), 3u);  // path not found
    file.BlockWrite("x", 1);
    EXPECT_EQ(platform::TakeIoResult(), 103u);  // the run-time's "file not open"
}

}  // namespace
