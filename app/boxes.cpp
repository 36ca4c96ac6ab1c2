#include "app/boxes.h"

#include <windows.h>

#include <memory>
#include <type_traits>

#include "app/texts.h"

namespace app {
namespace {

// A message box names its Yes and No buttons in the system's language. A hook on this thread
// renames them as the box is activated, before it is shown.
LRESULT CALLBACK RenameButtons(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        const auto box = reinterpret_cast<HWND>(wParam);
        SetDlgItemTextA(box, IDYES, texts::YesButton);
        SetDlgItemTextA(box, IDNO, texts::NoButton);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

struct HookRemover {
    void operator()(HHOOK hook) const { UnhookWindowsHookEx(hook); }
};
using OwnedHook = std::unique_ptr<std::remove_pointer_t<HHOOK>, HookRemover>;

}  // namespace

bool AskYesNo(const std::string& question) {
    const OwnedHook hook(SetWindowsHookExA(WH_CBT, RenameButtons, nullptr, GetCurrentThreadId()));
    return MessageBoxA(nullptr, question.c_str(), texts::ProductTitle, MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) ==
           IDYES;
}

void ShowInformation(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), texts::ProductTitle, MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

void ShowStop(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), texts::ProductTitle, MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
}

}  // namespace app
