// Whose folders the links go to: the choice from what is seen of the two accounts, and what this
// process sees of them.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "shell/desktop_account.h"

namespace {

using shell::AccountsSeen;
using shell::LinkAudience;

// S-1-5-21-1-2-3-<rid>: two users of one domain.
std::vector<BYTE> DomainUser(BYTE rid) { return {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, rid, 3, 0, 0}; }
// S-1-5-18.
const std::vector<BYTE> LocalSystem = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};

TEST(AudienceFor, TheDesktopsOwnUserKeepsTheirFoldersAnyOtherAccountGetsAllUsers) {
    const std::vector<BYTE> user = DomainUser(0xE9);
    const std::vector<BYTE> administrator = DomainUser(0xF4);
    struct Case {
        const char* name;
        AccountsSeen seen;
        LinkAudience expected;
    };
    const Case cases[] = {
        {"run by the desktop's user", {user, false, true, user, false}, LinkAudience::DesktopUser},
        {"elevated by another administrator", {administrator, false, true, user, false}, LinkAudience::AllUsers},
        {"LocalSystem beside a user's desktop", {LocalSystem, true, true, user, false}, LinkAudience::AllUsers},
        {"LocalSystem in session 0", {LocalSystem, true, false, {}, true}, LinkAudience::AllUsers},
        {"a service account, shell of the same account", {LocalSystem, true, true, LocalSystem, false},
         LinkAudience::AllUsers},
        {"the shell's token unreadable", {user, false, true, {}, false}, LinkAudience::AllUsers},
        {"no shell window in a user's session", {user, false, false, {}, false}, LinkAudience::DesktopUser},
        {"no shell window in session 0", {administrator, false, false, {}, true}, LinkAudience::AllUsers},
        {"the own token unreadable", {{}, false, true, user, false}, LinkAudience::AllUsers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::AudienceFor(c.seen), c.expected);
    }
}

// What this process sees: its own user, a SID that reads back as its token's. Under Wine, which
// has no shell window, the links stay the token's own (the end-to-end test's plain installs
// rely on it).
TEST(SeeAccounts, SeesThisProcessesUser) {
    const AccountsSeen seen = shell::SeeAccounts();
    ASSERT_FALSE(seen.processUser.empty());
    EXPECT_TRUE(IsValidSid(const_cast<BYTE*>(seen.processUser.data())));
    EXPECT_EQ(GetLengthSid(const_cast<BYTE*>(seen.processUser.data())), seen.processUser.size());
    EXPECT_FALSE(seen.processIsServiceAccount);
    if (GetShellWindow() == nullptr) {
        EXPECT_FALSE(seen.desktopShellFound);
        EXPECT_EQ(shell::AudienceFor(seen), LinkAudience::DesktopUser);
    } else {
        EXPECT_TRUE(seen.desktopShellFound);
    }
}

}  // namespace
