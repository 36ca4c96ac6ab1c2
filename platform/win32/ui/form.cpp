#include "platform/win32/ui/form.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/product.h"
#include "platform/win32/ui/application.h"
#include "platform/win32/ui/dpi.h"
#include "platform/win32/ui/gif_image.h"

namespace ui {
namespace {

constexpr wchar_t FormClass[] = L"" BRUNELAQUE_PRODUCT_NAME "Form";
// Not in every SDK's headers: sent when the window's DPI changes (Windows 8.1 and later).
constexpr UINT WindowDpiChanged = 0x02E0;  // WM_DPICHANGED

// Handlers run inside a window procedure that Windows calls, and a C++ exception must not unwind
// through the system's frames. The exception therefore stops here, and the message loop goes on
// with the next message.
template <typename Handler>
void Guarded(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(error.what());
    } catch (...) {
        ShowException("Exception inconnue");
    }
}

}  // namespace

Form::Form(const FormSpec& spec, const ComponentSpec* components, std::size_t count)
    : spec_(spec), descriptions_(components), count_(count) {}

Form::~Form() {
    // Components first: the image's painter thread draws into a child of this window.
    components_.clear();
    // Destroying a parent window destroys its children too, so this comes after the components
    // have let go of their own windows.
    DestroyOwnedWindow(hwnd_);
}

void Form::Register(HINSTANCE instance) { RegisterWindowClass(instance, Proc, FormClass, IDC_ARROW); }

void Form::Create() {
    // Borderless: the window rectangle is the client area, centred on the screen. Its DPI is
    // known once it exists (that of the monitor it is on): it is then given its size at that DPI,
    // before it is shown.
    const std::wstring title = ApplicationTitle();
    hwnd_ = CreateWindowExW(WS_EX_APPWINDOW, FormClass, title.c_str(), WS_POPUP | WS_CLIPCHILDREN,
                            (GetSystemMetrics(SM_CXSCREEN) - spec_.clientWidth) / 2,
                            (GetSystemMetrics(SM_CYSCREEN) - spec_.clientHeight) / 2, spec_.clientWidth,
                            spec_.clientHeight, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    dpi_ = WindowDpi(hwnd_);
    const int width = ScaleToDpi(spec_.clientWidth, dpi_);
    const int height = ScaleToDpi(spec_.clientHeight, dpi_);
    SetWindowPos(hwnd_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2,
                 width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    const COLORREF colour = Resolve(spec_.colour);
    UINT_PTR nextTimer = 1;
    for (std::size_t i = 0; i < count_; ++i) {
        const ComponentSpec& description = descriptions_[i];
        const HWND parent = ParentWindow(description.parent);
        switch (description.kind) {
        case ComponentKind::Panel:
            components_.push_back(std::make_unique<Panel>(description, parent, colour, dpi_));
            break;
        case ComponentKind::Label: {
            auto label = std::make_unique<Label>(description, parent, dpi_);
            if (std::strcmp(description.parent, spec_.name) != 0) {
                static_cast<Panel*>(FindComponent(description.parent))->AddLabel(label.get());
            }
            components_.push_back(std::move(label));
            break;
        }
        case ComponentKind::SpeedButton:
            components_.push_back(std::make_unique<SpeedButton>(description, parent, hwnd_, colour, dpi_));
            break;
        case ComponentKind::Image:
            components_.push_back(std::make_unique<Image>(description, parent, colour, dpi_));
            break;
        case ComponentKind::ProgressBar:
            components_.push_back(std::make_unique<ProgressBar>(description, parent, dpi_));
            break;
        case ComponentKind::Timer:
            components_.push_back(std::make_unique<Timer>(description, hwnd_, nextTimer++));
            break;
        }
    }
    Guarded([this] { OnCreate(); });
}

void Form::Show() {
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    // Paints at once instead of waiting for WM_PAINT to come up in the message queue.
    UpdateWindow(hwnd_);
}

// Searches in creation order and compares the text of the names, so the first of two equal names
// wins. Returns null when there is none.
Component* Form::FindComponent(std::string_view name) const {
    for (const auto& component : components_) {
        if (name == component->Spec().name) return component.get();
    }
    return nullptr;
}

void Form::HandleKey(WPARAM key) {
    if (key == VK_TAB) {
        // GetKeyState is negative while the key is held down, so Shift+Tab goes backwards.
        MoveFocus(GetKeyState(VK_SHIFT) < 0);
    } else if (key == VK_ESCAPE && spec_.cancelButton != nullptr) {
        if (auto* cancel = static_cast<SpeedButton*>(FindComponent(spec_.cancelButton))) cancel->Press();
    }
}

void Form::MoveFocus(bool backwards) {
    std::vector<SpeedButton*> order;
    for (const auto& component : components_) {
        if (component->Spec().kind != ComponentKind::SpeedButton) continue;
        auto* button = static_cast<SpeedButton*>(component.get());
        if (button->Enabled()) order.push_back(button);
    }
    // Without an enabled button there is nowhere to go, and the remainders below would divide by
    // zero.
    if (order.empty()) return;
    // Positions are compared as the description gives them, unscaled, so the order is the same at
    // every DPI. Buttons at the same place keep their description order.
    std::ranges::stable_sort(order, [](const SpeedButton* a, const SpeedButton* b) {
        return a->Spec().top != b->Spec().top ? a->Spec().top < b->Spec().top : a->Spec().left < b->Spec().left;
    });
    const HWND focus = GetFocus();
    const auto current = std::ranges::find_if(order, [focus](const SpeedButton* b) { return b->Handle() == focus; });
    std::size_t next;
    // The focus is on the form itself or on something outside the list: Tab starts at the first
    // button, Shift+Tab at the last.
    if (current == order.end()) {
        next = backwards ? order.size() - 1 : 0;
    } else {
        const auto at = static_cast<std::size_t>(current - order.begin());
        // The size is added before 1 is taken away because the index is unsigned: with three
        // buttons, going back from 0 gives (0 + 3 - 1) % 3 = 2.
        next = backwards ? (at + order.size() - 1) % order.size() : (at + 1) % order.size();
    }
    keyboardFocus_ = order[next]->Handle();
    SetFocus(keyboardFocus_);
}

// The window keeps the place the description gives it, centred, on the monitor Windows moved it
// to; the rectangle Windows suggests only says which monitor that is.
void Form::ChangeDpi(UINT dpi, const RECT& suggested) {
    if (dpi == 0 || dpi == dpi_) return;
    dpi_ = dpi;
    const int width = ScaleToDpi(spec_.clientWidth, dpi_);
    const int height = ScaleToDpi(spec_.clientHeight, dpi_);
    MONITORINFO monitor{};
    // GetMonitorInfoA fails unless cbSize is set. On failure area keeps the suggested rectangle,
    // and the form is centred in that.
    monitor.cbSize = sizeof(monitor);
    RECT area = suggested;
    if (GetMonitorInfoA(MonitorFromRect(&suggested, MONITOR_DEFAULTTONEAREST), &monitor)) area = monitor.rcMonitor;
    // The monitor's own origin counts: for one spanning 1920 to 4480 and a width of 600, left is
    // 1920 + (2560 - 600) / 2 = 2900.
    const int left = area.left + (area.right - area.left - width) / 2;
    const int top = area.top + (area.bottom - area.top - height) / 2;
    for (const auto& component : components_) component->SetDpi(dpi_);
    SetWindowPos(hwnd_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

// An unknown name falls back to the form's window. A known one must belong to a panel, since the
// cast does not check the kind.
HWND Form::ParentWindow(const char* parent) const {
    if (std::strcmp(parent, spec_.name) == 0) return hwnd_;
    Component* component = FindComponent(parent);
    return component != nullptr ? static_cast<Panel*>(component)->Handle() : hwnd_;
}

LRESULT CALLBACK Form::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto* created = static_cast<Form*>(create->lpCreateParams);
        created->hwnd_ = hwnd;  // messages arrive before CreateWindowExW returns
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (form == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    return form->Handle(message, wParam, lParam);
}

LRESULT Form::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ERASEBKGND:
        if (brushClear_) return 1;
        break;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        const HDC dc = BeginPaint(hwnd_, &paint);
        if (!brushClear_) {
            Brush background(CreateSolidBrush(Resolve(spec_.colour)));
            FillRect(dc, &paint.rcPaint, background.get());
        }
        EndPaint(hwnd_, &paint);
        Guarded([this] { OnPaint(); });
        return 0;
    }
    case WM_TIMER:
        for (const auto& component : components_) {
            if (component->Spec().kind == ComponentKind::Timer) {
                auto* timer = static_cast<Timer*>(component.get());
                if (timer->Id() == wParam && timer->Enabled()) Guarded([this, timer] { OnTimer(*timer); });
            }
        }
        return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
            const int command = LOWORD(wParam);
            Guarded([this, command] { OnCommand(command); });
            return 0;
        }
        break;
    case WM_KEYDOWN: HandleKey(wParam); return 0;
    case WM_SETFOCUS:
        // Back from another window: the focus returns to the button the keyboard had chosen.
        if (keyboardFocus_ != nullptr && IsWindowEnabled(keyboardFocus_)) SetFocus(keyboardFocus_);
        return 0;
    case WM_CLOSE: Application::Terminate(); return 0;
    case WindowDpiChanged:
        // The new DPI comes with the message (GetDpiForWindow may be missing: Windows 8.1).
        if (lParam != 0) ChangeDpi(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return 0;
    default: break;
    }
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

}  // namespace ui
