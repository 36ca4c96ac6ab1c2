// Whose desktop the links are for. An elevated program runs with the token of whoever elevated
// it: under over-the-shoulder elevation another administrator's, under a deployment tool or a
// scheduled task LocalSystem's. That token's own Desktop and Start Menu are then folders that the
// people at the desktop never see. The links go to the all-users folders whenever the program's
// account is not the desktop's own (Windows only).
#pragma once

#include <windows.h>

#include <vector>

namespace shell {

enum class LinkAudience {
    DesktopUser,  // the token's own folders: the desktop's user runs the program
    AllUsers,     // the machine's Desktop and Start Menu, which every user's desktop shows
};

// What the program sees of the two accounts. The SIDs are their bytes; an empty one could not be
// read.
struct AccountsSeen {
    std::vector<BYTE> processUser;        // this process's token user
    bool processIsServiceAccount = false;  // LocalSystem, LocalService or NetworkService
    bool desktopShellFound = false;        // a shell window (GetShellWindow) in this session
    std::vector<BYTE> desktopUser;         // the token user of the shell window's process
    bool inServicesSession = false;        // session 0, which has no user's desktop
};

// The choice, from what was seen. Whatever cannot be told for sure goes to the all-users
// folders: a user's desktop shows them too, while a link in another account's profile is lost.
// Without a shell window (its process stopped, or a shell replaced) the token's own folders are
// kept, as they are the folders of the user who started the program, except in session 0.
LinkAudience AudienceFor(const AccountsSeen& seen);

// Looks at this process's token and at the shell window's process (GetShellWindow,
// GetWindowThreadProcessId, its token's user).
AccountsSeen SeeAccounts();

}  // namespace shell
