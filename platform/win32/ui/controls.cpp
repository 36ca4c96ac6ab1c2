#include "platform/win32/ui/controls.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/product.h"
#include "platform/win32/ui/button_accessible.h"
#include "platform/win32/ui/dpi.h"
#include "platform/win32/ui/wide_text.h"

namespace ui {
namespace {

constexpr wchar_t PanelClass[] = L"" BRUNELAQUE_PRODUCT_NAME "Panel";
constexpr wchar_t SpeedButtonClass[] = L"" BRUNELAQUE_PRODUCT_NAME "SpeedButton";
constexpr char RasterFace[] = "MS Sans Serif";
constexpr char ScalableFace[] = "Microsoft Sans Serif";
// In 96-DPI pixels; Panel::Paint scales it, giving 3 at 144 DPI.
constexpr int BevelWidth = 2;

template <typename T>
T* Owner(HWND hwnd) {
    return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

HWND CreateChild(const wchar_t* windowClass, const ComponentSpec& spec, HWND parent, DWORD style, void* owner,
                 UINT dpi) {
    const RECT bounds = ScaledBounds(spec, dpi);
    const std::wstring caption = FromTexts(spec.caption != nullptr ? spec.caption : "");
    return CreateWindowExW(0, windowClass, caption.c_str(), WS_CHILD | WS_VISIBLE | style, bounds.left, bounds.top,
                           bounds.right - bounds.left, bounds.bottom - bounds.top, parent, nullptr,
                           GetModuleHandleW(nullptr), owner);
}

void PlaceChild(HWND hwnd, const ComponentSpec& spec, UINT dpi) {
    const RECT bounds = ScaledBounds(spec, dpi);
    // The null second argument is ignored because of SWP_NOZORDER, so the stacking order, and with
    // it any order derived from it, survives a DPI change.
    SetWindowPos(hwnd, nullptr, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// The raised bevel: highlight on the top and left edges, shadow on the bottom and right.
void DrawRaisedFrame(HDC dc, RECT rect, int width) {
    const HBRUSH light = GetSysColorBrush(COLOR_BTNHIGHLIGHT);
    const HBRUSH shadow = GetSysColorBrush(COLOR_BTNSHADOW);
    // Each pass draws a ring one pixel thick and then shrinks the local copy of the rectangle, so
    // the next ring lies inside it.
    for (int i = 0; i < width; ++i) {
        // The light strips stop one pixel short, which leaves the top right and bottom left
        // corners to the shadow. In a rectangle 100 wide the top strip covers x = 0 to 98 and the
        // right strip x = 99.
        RECT top{rect.left, rect.top, rect.right - 1, rect.top + 1};
        RECT left{rect.left, rect.top, rect.left + 1, rect.bottom - 1};
        RECT bottom{rect.left, rect.bottom - 1, rect.right, rect.bottom};
        RECT right{rect.right - 1, rect.top, rect.right, rect.bottom};
        FillRect(dc, &top, light);
        FillRect(dc, &left, light);
        FillRect(dc, &bottom, shadow);
        FillRect(dc, &right, shadow);
        InflateRect(&rect, -1, -1);
    }
}

// The dotted focus frame, its dots and its width one pixel at 96 DPI and scaled above: the
// system's frame where that is one pixel, squares of the scaled width inverted in turn otherwise.
void DrawFocusFrame(HDC dc, const RECT& rect, int width) {
    if (width <= 1) {
        DrawFocusRect(dc, &rect);
        return;
    }
    const auto dot = [dc, width](int x, int y, int right, int bottom) {
        // Clipped so that the last dot does not pass the given edges. Inverting the same pixel
        // twice restores it, so dots must not overlap.
        PatBlt(dc, x, y, std::min(width, right - x), std::min(width, bottom - y), DSTINVERT);
    };
    // One dot, one gap: with width 2 and a left edge at 0, dots begin at x = 0, 4, 8 and so on.
    for (int x = rect.left; x < rect.right; x += 2 * width) {
        dot(x, rect.top, rect.right, rect.bottom);
        dot(x, rect.bottom - width, rect.right, rect.bottom);
    }
    // The side dots start below the top edge and stop above the bottom one, which hold the corners.
    for (int y = rect.top + 2 * width; y < rect.bottom - width; y += 2 * width) {
        dot(rect.left, y, rect.right, rect.bottom - width);
        dot(rect.right - width, y, rect.right, rect.bottom - width);
    }
}

}  // namespace

// Stores the owner object passed through CreateWindowExW's creation parameter; messages arrive
// before CreateWindowExW returns, so the owner learns its handle here.
template <typename T>
void Adopt(HWND hwnd, LPARAM lParam) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    auto* owner = static_cast<T*>(create->lpCreateParams);
    owner->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
}

namespace {

// The program's icon group (id 1), at the sizes the title bar and the taskbar ask for. Shared
// icons stay loaded for the life of the process, as the classes do; a program without the
// resource (a test) gets null and the system's generic icon.
HICON ProgramIcon(HINSTANCE instance, int widthMetric, int heightMetric) {
    return static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(1), IMAGE_ICON, GetSystemMetrics(widthMetric),
                                         GetSystemMetrics(heightMetric), LR_SHARED));
}

}  // namespace

void RegisterWindowClass(HINSTANCE instance, WNDPROC proc, const wchar_t* name, LPCSTR cursor) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = instance;
    windowClass.hIcon = ProgramIcon(instance, SM_CXICON, SM_CYICON);
    windowClass.hIconSm = ProgramIcon(instance, SM_CXSMICON, SM_CYSMICON);
    windowClass.hCursor = LoadCursorA(nullptr, cursor);
    windowClass.lpszClassName = name;
    RegisterClassExW(&windowClass);
}

void DestroyOwnedWindow(HWND hwnd) {
    if (hwnd == nullptr) return;
    // Detach the owner first: the messages of the destruction must not reach a dying object.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
}

COLORREF Resolve(Colour colour) {
    // The high bit marks a system colour, with its index in the low byte: clBtnFace is 0x8000000F
    // and asks for index 15. It is looked up at each call. Without the bit the value already has
    // COLORREF's layout, as clNavy does with 0x00800000.
    if (colour & 0x80000000u) return GetSysColor(static_cast<int>(colour & 0xFFu));
    return static_cast<COLORREF>(colour);
}

RECT ScaledBounds(const ComponentSpec& spec, UINT dpi) {
    const int left = ScaleToDpi(spec.left, dpi);
    const int top = ScaleToDpi(spec.top, dpi);
    // Right and bottom are sums of scaled parts. At 144 DPI, left 10, top 20, width 80 and height
    // 24 give {15, 30, 135, 66}.
    return {left, top, left + ScaleToDpi(spec.width, dpi), top + ScaleToDpi(spec.height, dpi)};
}

const char* FaceAtDpi(const char* face, UINT dpi) {
    if (dpi > DesignDpi && face != nullptr && lstrcmpiA(face, RasterFace) == 0) return ScalableFace;
    return face;
}

Font MakeFont(const FontSpec& spec, UINT dpi) {
    const std::wstring face = FromTexts(FaceAtDpi(spec.face != nullptr ? spec.face : "", dpi));
    return Font(CreateFontW(ScaleToDpi(spec.height, dpi), 0, 0, 0, spec.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                            DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                            DEFAULT_PITCH | FF_DONTCARE, face.c_str()));
}

// --- Label -----------------------------------------------------------------------------------

Label::Label(const ComponentSpec& spec, HWND parent, UINT dpi)
    : Component(spec),
      parent_(parent),
      bounds_(ScaledBounds(spec, dpi)),
      caption_(FromTexts(spec.caption != nullptr ? spec.caption : "")),
      font_(MakeFont(spec.font, dpi)) {}

// The panel that paints the label is laid out again too, and repaints all of itself.
void Label::SetDpi(UINT dpi) {
    bounds_ = ScaledBounds(spec_, dpi);
    font_ = MakeFont(spec_.font, dpi);
}

void Label::SetCaption(std::string_view caption) {
    caption_ = FromTexts(caption);
    InvalidateRect(parent_, &bounds_, TRUE);
}

void Label::Refresh() {
    InvalidateRect(parent_, &bounds_, TRUE);
    // Sends WM_PAINT straight to the panel, past the message queue, so the new text shows even
    // while a long handler keeps the message loop waiting.
    UpdateWindow(parent_);
}

void Label::Paint(HDC dc) const {
    Selection font(dc, font_.get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, Resolve(spec_.font.colour));
    RECT rect = bounds_;
    DrawTextW(dc, caption_.c_str(), static_cast<int>(caption_.size()), &rect, DT_CENTER | DT_EXPANDTABS | DT_NOPREFIX);
}

// --- Panel -----------------------------------------------------------------------------------

Panel::Panel(const ComponentSpec& spec, HWND parent, COLORREF colour, UINT dpi)
    : Component(spec), colour_(colour), dpi_(dpi) {
    // Messages arrive during this call. The other members are initialised by then, so they meet a
    // usable object. WS_CLIPCHILDREN keeps the panel's fill from painting over the controls on it.
    hwnd_ = CreateChild(PanelClass, spec, parent, WS_CLIPCHILDREN | WS_CLIPSIBLINGS, this, dpi);
}

void Panel::SetDpi(UINT dpi) {
    dpi_ = dpi;
    PlaceChild(hwnd_, spec_, dpi);
    // Moving a window may keep its old pixels, so the whole panel is invalidated to redraw bevel
    // and labels at the new scale.
    InvalidateRect(hwnd_, nullptr, TRUE);
}

Panel::~Panel() { DestroyOwnedWindow(hwnd_); }

void Panel::Register(HINSTANCE instance) { RegisterWindowClass(instance, Proc, PanelClass, IDC_ARROW); }

LRESULT CALLBACK Panel::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) Adopt<Panel>(hwnd, lParam);
    Panel* panel = Owner<Panel>(hwnd);
    switch (message) {
    case WM_ERASEBKGND: return 1;  // WM_PAINT fills everything
    case WM_PAINT:
        if (panel != nullptr) {
            panel->Paint();
            return 0;
        }
        break;
    default: break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void Panel::Paint() {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(hwnd_, &paint);
    RECT client;
    GetClientRect(hwnd_, &client);
    Brush background(CreateSolidBrush(colour_));
    // Only the damaged part is filled. The bevel and labels are drawn in full, but the paint DC
    // clips them to the same region.
    FillRect(dc, &paint.rcPaint, background.get());
    DrawRaisedFrame(dc, client, ScaleToDpi(BevelWidth, dpi_));
    // Last, because label text is transparent and needs the background under it. The panel holds
    // plain pointers, so a label must live as long as its panel can paint.
    for (const Label* label : labels_) label->Paint(dc);
    EndPaint(hwnd_, &paint);
}

// --- SpeedButton -----------------------------------------------------------------------------

SpeedButton::SpeedButton(const ComponentSpec& spec, HWND parent, HWND form, COLORREF colour, UINT dpi)
    : Component(spec),
      form_(form),
      colour_(colour),
      dpi_(dpi),
      caption_(FromTexts(spec.caption != nullptr ? spec.caption : "")),
      font_(MakeFont(spec.font, dpi)) {
    hwnd_ = CreateChild(SpeedButtonClass, spec, parent, 0, this, dpi);
    EnableWindow(hwnd_, FALSE);  // disabled at start
}

void SpeedButton::SetDpi(UINT dpi) {
    dpi_ = dpi;
    font_ = MakeFont(spec_.font, dpi);
    PlaceChild(hwnd_, spec_, dpi);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

SpeedButton::~SpeedButton() { DestroyOwnedWindow(hwnd_); }

void SpeedButton::SetEnabled(bool enabled) {
    EnableWindow(hwnd_, enabled ? TRUE : FALSE);
    InvalidateRect(hwnd_, nullptr, TRUE);
    // Names the client object, the one WM_GETOBJECT answers for, so listeners know to ask for its
    // state again.
    NotifyWinEvent(EVENT_OBJECT_STATECHANGE, hwnd_, OBJID_CLIENT, CHILDID_SELF);
}

void SpeedButton::Press() {
    if (!Enabled()) return;
    SendMessageW(form_, WM_COMMAND, MAKEWPARAM(spec_.command, BN_CLICKED), reinterpret_cast<LPARAM>(hwnd_));
}

void SpeedButton::Register(HINSTANCE instance) { RegisterWindowClass(instance, Proc, SpeedButtonClass, IDC_HAND); }

LRESULT CALLBACK SpeedButton::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) Adopt<SpeedButton>(hwnd, lParam);
    SpeedButton* button = Owner<SpeedButton>(hwnd);
    if (button == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: button->Paint(); return 0;
    case WM_ENABLE:
        button->hot_ = false;
        button->pressed_ = false;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_MOUSEMOVE:
        if (!button->hot_) {
            button->hot_ = true;
            TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd, 0};
            TrackMouseEvent(&track);
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
    case WM_MOUSELEAVE:
        button->hot_ = false;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_LBUTTONDOWN:
        button->pressed_ = true;
        SetCapture(hwnd);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_LBUTTONUP: {
        const bool wasPressed = button->pressed_;
        button->pressed_ = false;
        ReleaseCapture();
        InvalidateRect(hwnd, nullptr, TRUE);
        RECT client;
        GetClientRect(hwnd, &client);
        const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        if (wasPressed && PtInRect(&client, at)) button->Press();
        return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // Space held down while the focus leaves presses nothing.
        if (message == WM_KILLFOCUS) button->pressed_ = false;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_RETURN) {
            button->Press();
        } else if (wParam == VK_SPACE) {
            if (!button->pressed_) {
                button->pressed_ = true;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
        } else if (wParam == VK_TAB || wParam == VK_ESCAPE) {
            // Moving between the buttons and the cancel key are the form's.
            SendMessageW(button->form_, WM_KEYDOWN, wParam, lParam);
        }
        return 0;
    case WM_KEYUP:
        if (wParam == VK_SPACE && button->pressed_ && GetCapture() != hwnd) {
            button->pressed_ = false;
            InvalidateRect(hwnd, nullptr, TRUE);
            button->Press();
        }
        return 0;
    case WM_PRESS_BUTTON: button->Press(); return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(button->font_.get());
    case WM_GETOBJECT:
        if (static_cast<LONG>(lParam) == OBJID_CLIENT) {
            if (const LRESULT result = AccessibleButtonResult(hwnd, wParam)) return result;
        }
        break;
    default: break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void SpeedButton::Paint() {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(hwnd_, &paint);
    RECT client;
    GetClientRect(hwnd_, &client);
    Brush background(CreateSolidBrush(colour_));
    FillRect(dc, &client, background.get());
    const bool enabled = Enabled();
    const bool keyboardPress = pressed_ && GetCapture() != hwnd_;
    if (enabled && (hot_ || pressed_)) {
        RECT frame = client;
        DrawEdge(dc, &frame, pressed_ ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
    }
    // The focus is only ever given from the keyboard, so the frame appears after a key only.
    const int onePixel = ScaleToDpi(1, dpi_);
    if (enabled && GetFocus() == hwnd_) {
        RECT focus = client;
        InflateRect(&focus, -ScaleToDpi(2, dpi_), -ScaleToDpi(2, dpi_));
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, RGB(255, 255, 255));
        DrawFocusFrame(dc, focus, onePixel);
    }
    Selection font(dc, font_.get());
    SetBkMode(dc, TRANSPARENT);
    const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
    RECT text = client;
    if (pressed_ && (hot_ || keyboardPress)) OffsetRect(&text, onePixel, onePixel);
    const wchar_t* caption = caption_.c_str();
    if (enabled) {
        SetTextColor(dc, Resolve(spec_.font.colour));
        DrawTextW(dc, caption, -1, &text, format);
    } else {
        // The engraved look of a disabled caption: a highlight copy one pixel down and right,
        // then the caption in the shadow colour.
        RECT light = text;
        OffsetRect(&light, onePixel, onePixel);
        SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
        DrawTextW(dc, caption, -1, &light, format);
        SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
        DrawTextW(dc, caption, -1, &text, format);
    }
    EndPaint(hwnd_, &paint);
}

// --- ProgressBar -----------------------------------------------------------------------------

ProgressBar::ProgressBar(const ComponentSpec& spec, HWND parent, UINT dpi) : Component(spec) {
    hwnd_ = CreateChild(PROGRESS_CLASSW, spec, parent, 0, nullptr, dpi);
    SendMessageW(hwnd_, PBM_SETRANGE32, 0, 100);
    SendMessageW(hwnd_, PBM_SETPOS, 0, 0);
}

ProgressBar::~ProgressBar() {
    // Nothing was attached to this window, so there is no owner to detach first.
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

void ProgressBar::SetDpi(UINT dpi) { PlaceChild(hwnd_, spec_, dpi); }

void ProgressBar::SetPosition(int position) { SendMessageW(hwnd_, PBM_SETPOS, static_cast<WPARAM>(position), 0); }

// RDW_UPDATENOW repaints before the call returns, so progress shows while a handler is still busy.
void ProgressBar::Refresh() { RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW); }

// --- Timer -----------------------------------------------------------------------------------

Timer::Timer(const ComponentSpec& spec, HWND form, UINT_PTR id) : Component(spec), form_(form), id_(id) {}

// Goes through SetEnabled, so a timer that is not running makes no KillTimer call.
Timer::~Timer() { SetEnabled(false); }

void Timer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (enabled) {
        // With no callback the ticks reach the form as WM_TIMER with id_ in wParam, once every
        // 1000 ms. Timers of one form need different ids, since setting an id already in use
        // replaces that timer.
        SetTimer(form_, id_, DefaultInterval, nullptr);
    } else {
        KillTimer(form_, id_);
    }
}

}  // namespace ui
