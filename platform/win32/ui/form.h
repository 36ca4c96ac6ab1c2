// A form: a borderless top-level window built from its window description, centred on the
// screen, with the components of the description created in their order. The description is
// laid out at 96 DPI: the form shows it at its monitor's DPI, every position, size and font
// height scaled by DPI / 96, and lays it out again, centred on the new monitor, when Windows
// moves the window to a monitor of another scale (WM_DPICHANGED). Events reach the
// virtual handlers; an exception that leaves a handler goes to the application's error box and
// ends that handler only.
//
// The keyboard: Tab and Shift+Tab move the focus along the enabled speed buttons, in reading
// order (top to bottom, then left to right), round from the last to the first; Escape presses
// the description's cancel button. The focus stays on the form itself until the first Tab, so
// nothing shows a focus before a key is pressed.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/win32/ui/components.h"
#include "platform/win32/ui/controls.h"

namespace ui {

class Form {
public:
    Form(const FormSpec& spec, const ComponentSpec* components, std::size_t count);
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;
    virtual ~Form();

    // Creates the window and its components, then runs OnCreate.
    void Create();
    void Show();
    HWND Handle() const { return hwnd_; }

    // The component of that name; the description guarantees it exists with that kind.
    template <typename T>
    T& Find(std::string_view name) const {
        return *static_cast<T*>(FindComponent(name));
    }

    // A clear brush: the form never fills its own background.
    void SetBrushClear() { brushClear_ = true; }

    static void Register(HINSTANCE instance);

protected:
    virtual void OnCreate() {}
    virtual void OnPaint() {}
    virtual void OnTimer(Timer&) {}
    virtual void OnCommand(int) {}

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    Component* FindComponent(std::string_view name) const;
    void HandleKey(WPARAM key);
    void MoveFocus(bool backwards);
    HWND ParentWindow(const char* parent) const;
    void ChangeDpi(UINT dpi, const RECT& suggested);

    const FormSpec& spec_;
    const ComponentSpec* descriptions_;
    std::size_t count_;
    HWND hwnd_ = nullptr;
    UINT dpi_ = 96;
    bool brushClear_ = false;
    HWND keyboardFocus_ = nullptr;  // the button the keyboard last focused, given back on activation
    std::vector<std::unique_ptr<Component>> components_;
};

}  // namespace ui
