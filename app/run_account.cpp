#include "app/run_account.h"

#include <windows.h>

#include <sddl.h>

#include <memory>
#include <vector>

#include "app/link_audience.h"

namespace app {
namespace {

struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};

// "DOMAIN\name"; "(unknown)" when the SID names no account the system can find.
std::wstring AccountName(PSID sid) {
    DWORD nameSize = 0, domainSize = 0;
    SID_NAME_USE use{};
    (void)LookupAccountSidW(nullptr, sid, nullptr, &nameSize, nullptr, &domainSize, &use);  // the sizes it takes
    if (nameSize == 0) return L"(unknown)";
    std::vector<wchar_t> name(nameSize), domain(domainSize + 1);
    if (!LookupAccountSidW(nullptr, sid, name.data(), &nameSize, domain.data(), &domainSize, &use))
        return L"(unknown)";
    const std::wstring user(name.data(), nameSize);
    return domainSize > 0 ? std::wstring(domain.data(), domainSize) + L"\\" + user : user;
}

std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"?";
    const std::unique_ptr<wchar_t, LocalFreeDeleter> owner(text);
    return text;
}

}  // namespace

std::wstring AccountLine() {
    std::vector<BYTE> user = shell::SeeAccounts().processUser;
    std::wstring line = L"account ";
    if (user.empty()) {
        line += L"(its token could not be read)";
    } else {
        const PSID sid = user.data();
        line += AccountName(sid) + L" (" + SidText(sid) + L")";
    }
    return line + (LinkAudienceOfThisRun() == shell::LinkAudience::DesktopUser
                       ? L", the desktop's: links in its own folders"
                       : L", not the desktop's (or a service account): links in all users' folders");
}

}  // namespace app
