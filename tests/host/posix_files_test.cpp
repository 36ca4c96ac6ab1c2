// The POSIX file layer in a target folder that others have prepared: symbolic links to folders
// and files outside, dangling links, hard links, FIFOs and read-only files. Nothing outside may
// change, whatever the operation, and nothing may wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "tests/support/zip_test_support.h"

namespace {

using namespace ziptest;
namespace fs = std::filesystem;

class PosixFilesTest : public ScratchTest {
protected:
    // T holds a link to the folder "outside", a link to a file there, a dangling link into it, a
    // hard link to that file, a FIFO and a read-only file.
    void SetUp() override {
        ScratchTest::SetUp();
        Prepare();
    }

    void Prepare() {
        fs::remove_all(root_ / "outside");
        fs::remove_all(root_ / "T");
        fs::create_directories(root_ / "outside");
        fs::create_directories(root_ / "T");
        WriteFile(Victim(), "precious");
        fs::create_directory_symlink(root_ / "outside", root_ / "T/dirlink");
        fs::create_symlink(Victim(), root_ / "T/filelink");
        fs::create_symlink(root_ / "outside/new.txt", root_ / "T/dangling");
        fs::create_hard_link(Victim(), root_ / "T/hard");
        ASSERT_EQ(mkfifo((root_ / "T/fifo").c_str(), 0644), 0);
        WriteFile(root_ / "T/readonly.txt", "kept");
        fs::permissions(root_ / "T/readonly.txt", fs::perms::owner_read | fs::perms::group_read);
    }

    fs::path Victim() { return root_ / "outside/victim.txt"; }
    std::string InT(const std::string& relative) { return EnginePath(root_ / "T") + "\\" + relative; }

    // Writes `bytes` to a file made by CreateForWriting; returns its code.
    std::uint32_t Create(const std::string& relative, const std::string& bytes = "new") {
        platform::FileOwner file;
        const std::uint32_t error = platform::CreateForWriting(InT(relative).c_str(), file.get());
        if (error == 0) {
            std::uint32_t written = 0;
            EXPECT_EQ(platform::WriteFile(file.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()), written),
                      0u);
        }
        return error;
    }

    void ExpectOutsideUntouched() {
        EXPECT_EQ(ReadFile(Victim()), "precious");
        EXPECT_EQ(fs::status(Victim()).permissions() & fs::perms::owner_write, fs::perms::owner_write);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_ / "outside")) names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"victim.txt"});
    }
};

TEST_F(PosixFilesTest, NothingIsWrittenThroughALink) {
    struct Case {
        const char* what;
        std::function<std::uint32_t()> operation;
        std::uint32_t code;
        // What stands afterwards at `name` in T (a file holds what Create wrote).
        const char* name = nullptr;
        fs::file_type afterwards = fs::file_type::not_found;
    };
    const Case cases[] = {
        {"file below a folder link", [&] { return Create("dirlink\\evil"); }, platform::ErrorPathNotFound},
        {"file over a file link", [&] { return Create("filelink"); }, 0, "filelink", fs::file_type::regular},
        {"file over a dangling link", [&] { return Create("dangling"); }, 0, "dangling", fs::file_type::regular},
        {"file over a hard link", [&] { return Create("hard"); }, 0, "hard", fs::file_type::regular},
        {"folder below a folder link", [&] { return platform::MakeFolder(InT("dirlink\\made").c_str()); },
         platform::ErrorPathNotFound},
        {"entering a folder link", [&] { return platform::ChangeFolder(InT("dirlink").c_str()); },
         platform::ErrorPathNotFound},
        {"entering below a folder link", [&] { return platform::ChangeFolder(InT("dirlink\\..\\T").c_str()); },
         platform::ErrorPathNotFound},
        {"removing below a folder link", [&] { return platform::RemoveFile(InT("dirlink\\victim.txt").c_str()); },
         platform::ErrorPathNotFound},
        {"removing a file link", [&] { return platform::RemoveFile(InT("filelink").c_str()); }, 0, "filelink"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        EXPECT_EQ(c.operation(), c.code);
        fs::current_path(savedFolder_);
        ExpectOutsideUntouched();
        if (c.name != nullptr) {
            EXPECT_EQ(fs::symlink_status(root_ / "T" / c.name).type(), c.afterwards);
            if (c.afterwards == fs::file_type::regular) {
                EXPECT_EQ(ReadFile(root_ / "T" / c.name), "new");
            }
        }
    }
}

TEST_F(PosixFilesTest, LinksAreReportedAsThemselves) {
    EXPECT_EQ(platform::FileAttributes(InT("dirlink").c_str()), platform::FileAttributeReparsePoint);
    EXPECT_EQ(platform::FileAttributes(InT("filelink").c_str()), platform::FileAttributeReparsePoint);
    EXPECT_EQ(platform::FileAttributes(InT("dirlink\\victim.txt").c_str()), platform::InvalidFileAttributes);
    EXPECT_EQ(platform::FileAttributes(InT("").c_str()), platform::FileAttributeDirectory);
    EXPECT_EQ(platform::FileAttributes(InT("readonly.txt").c_str()), 0x20u | platform::FileAttributeReadOnly);
}

// A FIFO is never opened: reading would wait for a writer, writing for a reader. A read-only
// file is kept, as on Windows.
TEST_F(PosixFilesTest, SpecialAndReadOnlyFilesAreRefusedAtOnce) {
    platform::FileOwner file;
    EXPECT_EQ(platform::OpenForReading(InT("fifo").c_str(), file.get()), platform::ErrorAccessDenied);
    EXPECT_EQ(platform::OpenForReading("/dev/null", file.get()), platform::ErrorAccessDenied);
    EXPECT_FALSE(file.get().IsOpen());
    EXPECT_EQ(Create("fifo"), platform::ErrorAccessDenied);
    EXPECT_EQ(fs::symlink_status(root_ / "T/fifo").type(), fs::file_type::fifo);
    EXPECT_EQ(Create("readonly.txt"), platform::ErrorAccessDenied);
    EXPECT_EQ(ReadFile(root_ / "T/readonly.txt"), "kept");
    fs::create_directory(root_ / "T/folder");
    EXPECT_EQ(Create("folder"), platform::ErrorAccessDenied);
    EXPECT_TRUE(fs::is_directory(root_ / "T/folder"));
}

TEST_F(PosixFilesTest, ReplaceFileMovesOverTheNameNotThroughIt) {
    for (const char* name : {"filelink", "dangling", "hard"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Create("part.tmp", "replacement"), 0u);
        EXPECT_EQ(platform::MoveFileOver(InT("part.tmp").c_str(), InT(name).c_str()), 0u);
        EXPECT_EQ(fs::symlink_status(root_ / "T" / name).type(), fs::file_type::regular);
        EXPECT_EQ(ReadFile(root_ / "T" / name), "replacement");
        EXPECT_FALSE(fs::exists(root_ / "T/part.tmp"));
        ExpectOutsideUntouched();
    }
    ASSERT_EQ(Create("part.tmp"), 0u);
    EXPECT_EQ(platform::MoveFileOver(InT("part.tmp").c_str(), InT("readonly.txt").c_str()),
              platform::ErrorAccessDenied);
    EXPECT_EQ(platform::MoveFileOver(InT("part.tmp").c_str(), InT("fifo").c_str()), platform::ErrorAccessDenied);
    EXPECT_EQ(platform::MoveFileOver(InT("part.tmp").c_str(), InT("dirlink\\x").c_str()), platform::ErrorPathNotFound);
    fs::create_directory(root_ / "T/folder");
    EXPECT_NE(platform::MoveFileOver(InT("part.tmp").c_str(), InT("folder").c_str()), 0u);
    EXPECT_EQ(ReadFile(root_ / "T/readonly.txt"), "kept");
    EXPECT_EQ(ReadFile(root_ / "T/part.tmp"), "new");
    ExpectOutsideUntouched();
}

// CreateNew takes a name that nothing holds yet, links included.
TEST_F(PosixFilesTest, CreateNewTakesOnlyAFreeName) {
    for (const char* taken : {"filelink", "dangling", "dirlink", "hard", "fifo", "readonly.txt"}) {
        SCOPED_TRACE(taken);
        platform::FileOwner file;
        EXPECT_EQ(platform::CreateNew(InT(taken).c_str(), file.get()), platform::ErrorFileExists);
        EXPECT_FALSE(file.get().IsOpen());
    }
    platform::FileOwner file;
    EXPECT_EQ(platform::CreateNew(InT("dirlink\\fresh").c_str(), file.get()), platform::ErrorPathNotFound);
    EXPECT_EQ(platform::CreateNew(InT("fresh").c_str(), file.get()), 0u);
    EXPECT_EQ(fs::symlink_status(root_ / "T/fresh").type(), fs::file_type::regular);
    ExpectOutsideUntouched();
}

// The file being read (the archive) is never replaced, under any of its names; a link to it is a
// name of its own, and a free name is taken.
TEST_F(PosixFilesTest, MoveSparesTheFileBeingRead) {
    platform::FileOwner victim;
    ASSERT_EQ(platform::OpenForReading(EnginePath(Victim()).c_str(), victim.get()), 0u);
    struct Case {
        std::string to;
        std::uint32_t code;
    };
    const Case cases[] = {
        {EnginePath(Victim()), platform::ErrorAccessDenied},
        {InT("hard"), platform::ErrorAccessDenied},
        {InT("filelink"), 0},
        {InT("missing"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        ASSERT_EQ(Create("part.tmp", "replacement"), 0u);
        EXPECT_EQ(platform::MoveFileOver(InT("part.tmp").c_str(), c.to.c_str(), victim.get()), c.code);
        platform::RemoveFile(InT("part.tmp").c_str());
    }
    EXPECT_EQ(fs::symlink_status(root_ / "T/filelink").type(), fs::file_type::regular);
    EXPECT_EQ(ReadFile(root_ / "T/missing"), "replacement");
    EXPECT_TRUE(fs::equivalent(root_ / "T/hard", Victim()));
    ExpectOutsideUntouched();
}

// Only the read-only bit has a meaning: it takes every write permission away; its absence gives
// the owner's back.
TEST_F(PosixFilesTest, AttributesSetTheOpenFilesMode) {
    platform::FileOwner file;
    ASSERT_EQ(platform::CreateNew(InT("mode.txt").c_str(), file.get()), 0u);
    ASSERT_EQ(fchmod(static_cast<int>(file.get().native), 0664), 0);
    EXPECT_EQ(platform::SetAttributes(file.get(), platform::FileAttributeReadOnly | 0x02), 0u);
    EXPECT_EQ(fs::status(root_ / "T/mode.txt").permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(platform::SetAttributes(file.get(), 0), 0u);
    EXPECT_EQ(fs::status(root_ / "T/mode.txt").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// While an archive is open, the folders reached last stay open for the next calls in them. Someone
// changes such a folder between two calls, whether it was reached last or other folders were
// reached since: the next calls act as a walk from the root would, or in the very folder reached
// before, wherever it has been moved; never through a link.
TEST_F(PosixFilesTest, FolderChangedBetweenCalls) {
    struct Change {
        const char* what;
        std::function<void()> apply;
        std::uint32_t code;  // of every call below that changes something
        bool sameFile;       // the folder's "hard" (a hard link of the victim) is still the one reached
        const char* madeIn;  // where "new" was made, relative to the scratch folder
    };
    const fs::path sub = root_ / "T/sub";
    const Change changes[] = {
        {"removed and made anew",
         [&] {
             fs::remove_all(sub);
             fs::create_directory(sub);
             WriteFile(sub / "a", "a");
             fs::create_hard_link(Victim(), sub / "hard");
         },
         0, true, "T/sub"},
        {"removed, a link to outside in its place",
         [&] {
             fs::remove_all(sub);
             fs::create_directory_symlink(root_ / "outside", sub);
         },
         platform::ErrorPathNotFound, false, nullptr},
        {"moved away, a link to outside in its place",
         [&] {
             fs::rename(sub, root_ / "T/moved");
             fs::create_directory_symlink(root_ / "outside", sub);
         },
         0, true, "T/moved"},
    };
    for (const bool otherReachedSince : {false, true}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(change.what);
            SCOPED_TRACE(otherReachedSince ? "another folder reached since" : "reached last");
            Prepare();
            fs::create_directory(sub);
            WriteFile(sub / "a", "a");
            fs::create_hard_link(Victim(), sub / "hard");
            platform::FileOwner archive;  // an extraction is running
            ASSERT_EQ(platform::OpenForReading(EnginePath(Victim()).c_str(), archive.get()), 0u);
            ASSERT_EQ(Create("sub\\first"), 0u);  // T/sub is kept
            if (otherReachedSince) {
                fs::create_directory(root_ / "T/other");
                ASSERT_EQ(Create("other\\first"), 0u);
            }

            change.apply();
            platform::FileOwner made;
            EXPECT_EQ(platform::CreateNew(InT("sub\\new").c_str(), made.get()), change.code);
            EXPECT_EQ(platform::MoveFileOver(InT("sub\\a").c_str(), InT("sub\\hard").c_str(), archive.get()),
                      change.sameFile ? platform::ErrorAccessDenied : change.code);
            EXPECT_EQ(platform::MoveFileOver(InT("sub\\a").c_str(), InT("sub\\b").c_str()), change.code);
            EXPECT_EQ(platform::RemoveFile(InT("sub\\b").c_str()), change.code);
            EXPECT_EQ(platform::MakeFolder(InT("sub\\folder").c_str()), change.code);
            if (change.madeIn != nullptr) {
                EXPECT_EQ(fs::symlink_status(root_ / change.madeIn / "new").type(), fs::file_type::regular);
                EXPECT_TRUE(fs::is_directory(root_ / change.madeIn / "folder"));
                EXPECT_FALSE(fs::exists(root_ / change.madeIn / "b"));
            }
            ExpectOutsideUntouched();
        }
    }
}

// The engine opens its archive again for every entry while the driver holds it open: the
// descriptor it closes is kept for the next open of that path, but only while the path names
// that same file, and never once the last descriptor of the file is closed.
TEST_F(PosixFilesTest, ArchiveKeptOpenOnlyWhileHeldAndUnchanged) {
    const auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const fs::path path = root_ / "archive.zip";
    WriteFile(path, "first");
    const std::string name = EnginePath(path);
    const auto readAll = [&name] {
        platform::FileOwner file;
        EXPECT_EQ(platform::OpenForReading(name.c_str(), file.get()), 0u);
        char bytes[16] = {};
        std::uint32_t got = 0;
        EXPECT_EQ(platform::ReadFile(file.get(), bytes, sizeof bytes, got), 0u);
        return std::string(bytes, got);
    };
    const auto before = openDescriptors();
    {
        platform::FileOwner held;
        ASSERT_EQ(platform::OpenForReading(name.c_str(), held.get()), 0u);
        EXPECT_EQ(readAll(), "first");
        EXPECT_EQ(readAll(), "first");
        WriteFile(root_ / "replacement", "second");
        fs::rename(root_ / "replacement", path);  // another file at the same path
        EXPECT_EQ(readAll(), "second");
        EXPECT_EQ(readAll(), "second");
    }
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
