#include "platform/win32/ui/message_box.h"

#include <vector>

#include "platform/win32/ui/wide_text.h"

namespace ui {
namespace {

struct WideCaption {
    int button;
    std::wstring caption;
};

// The captions of the one box being shown on this thread, and the hook that sets them as the box
// is activated, before it is drawn.
struct PendingCaptions {
    HHOOK hook = nullptr;
    std::vector<WideCaption> captions;
};
thread_local PendingCaptions pending;

LRESULT CALLBACK CaptionButtons(int code, WPARAM wParam, LPARAM lParam) {
    const HHOOK hook = pending.hook;
    if (code == HCBT_ACTIVATE && hook != nullptr) {
        const auto box = reinterpret_cast<HWND>(wParam);
        for (const WideCaption& caption : pending.captions) SetDlgItemTextW(box, caption.button, caption.caption.c_str());
        // The first activation on the thread is the box's own; the hook goes with it.
        UnhookWindowsHookEx(hook);
        pending.hook = nullptr;
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

}  // namespace

int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& title, UINT style,
                   std::initializer_list<ButtonCaption> captions) {
    pending.captions.clear();
    for (const ButtonCaption& caption : captions) pending.captions.push_back({caption.button, FromTexts(caption.caption)});
    pending.hook = captions.size() > 0 ? SetWindowsHookExW(WH_CBT, CaptionButtons, nullptr, GetCurrentThreadId())
                                       : nullptr;
    const int answer = MessageBoxW(owner, text.c_str(), title.c_str(), style);
    if (pending.hook != nullptr) UnhookWindowsHookEx(pending.hook);
    pending = {};
    return answer;
}

}  // namespace ui
