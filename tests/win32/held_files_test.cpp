// The install's by-name file operations tried again while another program holds the file for a
// moment (as an antivirus or an indexer does with a file just written), and not when the refusal
// lasts.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/install_files.h"
#include "shell_test_support.h"

namespace {

using shell_testing::FileExists;

constexpr std::uint32_t Sharing = ERROR_SHARING_VIOLATION;
constexpr std::uint32_t Denied = ERROR_ACCESS_DENIED;
// The first attempt plus one after each wait, so a file that is never let go is tried once more
// than there are waits.
constexpr std::size_t EveryAttempt = std::size(app::HeldFileWaits) + 1;

struct RetryCase {
    const char* what;
    std::vector<std::uint32_t> results;  // of the attempts in turn; the last one repeats
    // What the second callable answers about a denial: true ends the attempts at
    // ERROR_ACCESS_DENIED, false lets them go on as for a held file.
    bool refusalLasts;
    std::uint32_t expected;
    std::size_t attempts;
};

TEST(HeldFilesTest, TriedAgainOnlyWhileHeldAndAtMostTheWaitsAllow) {
    const RetryCase cases[] = {
        {"succeeds at once", {0}, false, 0, 1},
        {"held three times, then let go", {Sharing, Sharing, Sharing, 0}, false, 0, 4},
        {"denied for a moment", {Denied, Denied, 0}, false, 0, 3},
        {"denied for good", {Denied, 0}, true, Denied, 1},
        {"held, then denied for good", {Sharing, Denied, 0}, true, Denied, 2},
        {"another error", {ERROR_FILE_NOT_FOUND, 0}, false, ERROR_FILE_NOT_FOUND, 1},
        {"held for longer than the waits", {Sharing}, false, Sharing, EveryAttempt},
    };
    for (const RetryCase& c : cases) {
        std::size_t attempts = 0;
        // The post-increment counts every call, while std::min keeps the index on the last result.
        // For {Sharing, Denied, 0} with a lasting refusal, the first call is retried, the second
        // ends it with Denied and a count of 2; the trailing 0 would show up only if one attempt
        // too many were made.
        const std::uint32_t result = app::RetriedWhileHeld(
            [&] { return c.results[std::min(attempts++, c.results.size() - 1)]; },
            [&] { return c.refusalLasts; });
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_EQ(attempts, c.attempts) << c.what;
    }
}

// Another program's handle without delete sharing, let go after `milliseconds` on its own thread.
class HeldFor {
public:
    // Sharing only reading makes a rename, replace or delete fail, since each needs delete access.
    // The thread reads handle_, so handle_ must stay declared before release_: members are
    // initialized in declaration order.
    HeldFor(const std::string& path, DWORD milliseconds)
        : handle_(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)),
          release_([this, milliseconds] {
              Sleep(milliseconds);
              CloseHandle(handle_);
          }) {}
    // Joining waits until the handle is closed, so the next block, or the removal of the temporary
    // folder, finds the file free.
    ~HeldFor() { release_.join(); }
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
    std::thread release_;
};

class HeldFileOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp_.path().empty());
        ASSERT_TRUE(shell_testing::WriteFileBytes(At("held.txt"), "held"));
        ASSERT_TRUE(shell_testing::WriteFileBytes(At("other.txt"), "other"));
    }
    std::string At(const char* name) const { return temp_.path() + "\\" + name; }
    shell_testing::TempFolder temp_;
};

TEST_F(HeldFileOperationsTest, ARenameReplaceOrDeleteOfAFileHeldForAMomentSucceeds) {
    {
        const HeldFor held(At("held.txt"), 300);
        ASSERT_TRUE(held.held());
        EXPECT_EQ(app::Rename(At("held.txt"), At("renamed.txt")), 0u);
    }
    {
        // Here the held file is the target being replaced, not the one being renamed.
        const HeldFor held(At("renamed.txt"), 300);
        ASSERT_TRUE(held.held());
        EXPECT_EQ(app::Rename(At("other.txt"), At("renamed.txt"), MOVEFILE_REPLACE_EXISTING), 0u);
    }
    EXPECT_FALSE(FileExists(At("other.txt")));
    {
        const HeldFor held(At("renamed.txt"), 300);
        ASSERT_TRUE(held.held());
        EXPECT_EQ(app::DeletePlainFile(At("renamed.txt")), 0u);
    }
    EXPECT_FALSE(FileExists(At("renamed.txt")));
}

TEST_F(HeldFileOperationsTest, AFileHeldLongerFailsAsAHeldFile) {
    // The hold must outlast all the waits together, or the rename would succeed; the destructor
    // then sits out the rest of the 3000 ms.
    const HeldFor held(At("held.txt"), 3000);
    ASSERT_TRUE(held.held());
    EXPECT_EQ(app::Rename(At("held.txt"), At("renamed.txt")), static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(FileExists(At("held.txt")));
}

}  // namespace
