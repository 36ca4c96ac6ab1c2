// The installer built for the end-to-end test of the all-users links: what it sees of its own
// token is real, and the desktop is seen as another account's (Wine has one user and no shell
// window), as under over-the-shoulder elevation. Never part of a shipped program.
#include "app/link_audience.h"

#include <iterator>

namespace app {

shell::LinkAudience LinkAudienceOfThisRun() {
    shell::AccountsSeen seen = shell::SeeAccounts();
    // S-1-5-21-1-2-3-1001: a user of another domain, so never this token's.
    constexpr BYTE AnotherUser[] = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xE9, 3, 0, 0};
    seen.desktopShellFound = true;
    seen.desktopUser.assign(std::begin(AnotherUser), std::end(AnotherUser));
    return shell::AudienceFor(seen);
}

}  // namespace app
