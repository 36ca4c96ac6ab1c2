#include "shell/desktop_account.h"

#include "platform/win32/owned_handle.h"

namespace shell {

namespace {

// The token's user SID as bytes; empty when the token cannot be read.
std::vector<BYTE> TokenUser(HANDLE token) {
    DWORD size = 0;
    (void)GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);  // the size it takes
    if (size < sizeof(TOKEN_USER)) return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, ::TokenUser, buffer.data(), size, &size)) return {};
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    if (sid == nullptr || !IsValidSid(sid)) return {};
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

std::vector<BYTE> ProcessUser(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    const platform::win32::OwnedHandle owned(token);
    return TokenUser(owned.get());
}

// S-1-5-18 (LocalSystem), S-1-5-19 (LocalService), S-1-5-20 (NetworkService): accounts of
// services and tasks, whose profiles no user's desktop shows.
bool IsServiceAccount(const std::vector<BYTE>& sid) {
    if (sid.empty()) return false;
    const PSID asSid = const_cast<BYTE*>(sid.data());
    return IsWellKnownSid(asSid, WinLocalSystemSid) || IsWellKnownSid(asSid, WinLocalServiceSid) ||
           IsWellKnownSid(asSid, WinNetworkServiceSid);
}

}  // namespace

LinkAudience AudienceFor(const AccountsSeen& seen) {
    if (seen.processUser.empty() || seen.processIsServiceAccount) return LinkAudience::AllUsers;
    if (!seen.desktopShellFound) return seen.inServicesSession ? LinkAudience::AllUsers : LinkAudience::DesktopUser;
    // A shell whose token cannot be read is not known to be ours.
    if (seen.desktopUser.empty() || seen.desktopUser != seen.processUser) return LinkAudience::AllUsers;
    return LinkAudience::DesktopUser;
}

AccountsSeen SeeAccounts() {
    AccountsSeen seen;
    seen.processUser = ProcessUser(GetCurrentProcess());
    seen.processIsServiceAccount = IsServiceAccount(seen.processUser);
    DWORD session = 0;
    seen.inServicesSession = ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0;

    const HWND shellWindow = GetShellWindow();
    DWORD shellProcessId = 0;
    if (shellWindow == nullptr || GetWindowThreadProcessId(shellWindow, &shellProcessId) == 0 || shellProcessId == 0)
        return seen;
    seen.desktopShellFound = true;
    // PROCESS_QUERY_LIMITED_INFORMATION is enough for its token, and granted to an administrator
    // on another user's process.
    const platform::win32::OwnedHandle shellProcess(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellProcessId));
    if (shellProcess) seen.desktopUser = ProcessUser(shellProcess.get());
    return seen;
}

}  // namespace shell
