#include "platform/win32/ui/message_box.h"

#include <vector>

namespace ui {
namespace {

// The captions of the one box being shown on this thread, and the hook that sets them as the box
// is activated, before it is drawn.
struct PendingCaptions {
    HHOOK hook = nullptr;
    std::vector<ButtonCaption> captions;
};
thread_local PendingCaptions pending;

LRESULT CALLBACK CaptionButtons(int code, WPARAM wParam, LPARAM lParam) {
    const HHOOK hook = pending.hook;
    if (code == HCBT_ACTIVATE && hook != nullptr) {
        const auto box = reinterpret_cast<HWND>(wParam);
        for (const ButtonCaption& caption : pending.captions) SetDlgItemTextA(box, caption.button, caption.caption);
        // The first activation on the thread is the box's own; the hook goes with it.
        UnhookWindowsHookEx(hook);
        pending.hook = nullptr;
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

}  // namespace

int ShowMessageBox(HWND owner, const std::string& text, const std::string& title, UINT style,
                   std::initializer_list<ButtonCaption> captions) {
    pending.captions.assign(captions.begin(), captions.end());
    pending.hook = captions.size() > 0 ? SetWindowsHookExA(WH_CBT, CaptionButtons, nullptr, GetCurrentThreadId())
                                       : nullptr;
    const int answer = MessageBoxA(owner, text.c_str(), title.c_str(), style);
    if (pending.hook != nullptr) UnhookWindowsHookEx(pending.hook);
    pending = {};
    return answer;
}

}  // namespace ui
