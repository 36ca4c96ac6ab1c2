// The components a window description can hold. Labels are drawn by their parent panel, the
// other visual components are child windows of their own. Each is laid out at the window's DPI:
// the description's 96-DPI positions, sizes and font heights scaled by DPI / 96 (dpi.h).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/ui/components.h"
#include "platform/win32/ui/gdi.h"

namespace ui {

COLORREF Resolve(Colour colour);
// A window class of the component layer, a Unicode one (the program's texts reach it through the
// wide calls); its procedure finds the owner object in GWLP_USERDATA.
void RegisterWindowClass(HINSTANCE instance, WNDPROC proc, const wchar_t* name, LPCSTR cursor);
// Destroys a window that a component owns, after detaching the component from it.
void DestroyOwnedWindow(HWND hwnd);
template <typename T>
void Adopt(HWND hwnd, LPARAM lParam);
// The face a font of the description is created with at dpi: above 96 DPI, the raster face
// "MS Sans Serif" (drawn by Windows in a few fixed sizes only) gives way to the scalable face of
// its design, "Microsoft Sans Serif"; at 96 DPI every face is the description's.
const char* FaceAtDpi(const char* face, UINT dpi);
// The font at dpi: its height scaled, its face as FaceAtDpi gives it.
Font MakeFont(const FontSpec& spec, UINT dpi);
// The component's rectangle in its parent's client area at dpi: left, top, width and height
// each scaled, so that equal sizes of the description stay equal.
RECT ScaledBounds(const ComponentSpec& spec, UINT dpi);

class Component {
public:
    Component(const ComponentSpec& spec) : spec_(spec) {}
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;
    virtual ~Component() = default;
    const ComponentSpec& Spec() const { return spec_; }
    // Lays the component out again at dpi (its window moved to a monitor of another scale).
    virtual void SetDpi(UINT) {}

protected:
    const ComponentSpec& spec_;
};

// A fixed-size, transparent label with centred text, painted by its parent panel.
class Label : public Component {
public:
    Label(const ComponentSpec& spec, HWND parent, UINT dpi);
    void SetDpi(UINT dpi) override;
    // The caption in code page 1252, as the program's texts are.
    void SetCaption(std::string_view caption);
    // Repaints the label's area of the parent at once (not a deferred invalidation).
    void Refresh();
    void Paint(HDC dc) const;

private:
    HWND parent_;
    RECT bounds_;
    std::wstring caption_;
    Font font_;
};

// A panel with a raised outer bevel, two pixels wide; it paints the labels placed on it.
class Panel : public Component {
    template <typename T>
    friend void Adopt(HWND, LPARAM);

public:
    Panel(const ComponentSpec& spec, HWND parent, COLORREF colour, UINT dpi);
    ~Panel() override;
    void SetDpi(UINT dpi) override;
    HWND Handle() const { return hwnd_; }
    void AddLabel(const Label* label) { labels_.push_back(label); }
    static void Register(HINSTANCE instance);

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void Paint();

    HWND hwnd_ = nullptr;
    COLORREF colour_;
    UINT dpi_;
    std::vector<const Label*> labels_;
};

// A flat speed button: its border shows only while the mouse is over it; a hand cursor;
// a greyed caption while disabled. A click sends WM_COMMAND with its command to the form.
// From the keyboard: the form gives it the focus (Tab), which shows as a dotted frame; Return,
// or Space on its release, presses it; Tab and Escape go on to the form. Accessibility tools
// see a push button named by its caption (button_accessible.h); WM_GETFONT gives its caption's font.
class SpeedButton : public Component {
    template <typename T>
    friend void Adopt(HWND, LPARAM);

public:
    SpeedButton(const ComponentSpec& spec, HWND parent, HWND form, COLORREF colour, UINT dpi);
    ~SpeedButton() override;
    void SetDpi(UINT dpi) override;
    HWND Handle() const { return hwnd_; }
    bool Enabled() const { return IsWindowEnabled(hwnd_) != FALSE; }
    void SetEnabled(bool enabled);
    // What a click does: WM_COMMAND with the button's command to the form, when enabled.
    void Press();
    static void Register(HINSTANCE instance);

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void Paint();

    HWND hwnd_ = nullptr;
    HWND form_;
    COLORREF colour_;
    UINT dpi_;
    std::wstring caption_;
    Font font_;
    bool hot_ = false;
    bool pressed_ = false;
};

class ProgressBar : public Component {
public:
    ProgressBar(const ComponentSpec& spec, HWND parent, UINT dpi);
    ~ProgressBar() override;
    void SetDpi(UINT dpi) override;
    void SetPosition(int position);
    // Repaints the bar at once.
    void Refresh();

private:
    HWND hwnd_ = nullptr;
};

// A timer with no visual part; it fires WM_TIMER at its form. Disabled at creation.
class Timer : public Component {
public:
    Timer(const ComponentSpec& spec, HWND form, UINT_PTR id);
    ~Timer() override;
    bool Enabled() const { return enabled_; }
    // Enabling an enabled timer changes nothing and does not restart its interval.
    void SetEnabled(bool enabled);
    UINT_PTR Id() const { return id_; }

private:
    static constexpr UINT DefaultInterval = 1000;
    HWND form_;
    UINT_PTR id_;
    bool enabled_ = false;
};

}  // namespace ui
