// A form laid out again when its DPI changes (WM_DPICHANGED, as Windows sends it when the window
// moves to a monitor of another scale): the window's size, its centring on that monitor, each
// component's rectangle and the buttons' font height follow DPI / 96, and going back to 96 DPI
// gives back the description's own pixels.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/ui/application.h"
#include "platform/win32/ui/form.h"

namespace {

using ui::ComponentKind;

constexpr ui::FontSpec NoFont{nullptr, 0, 0, false};
constexpr ui::FontSpec ButtonFont{"Arial", -13, ui::clNavy, true};
constexpr ui::FormSpec TestForm{"Form1", 330, 251, ui::clBtnFace, {"Arial", -11, ui::clWindowText, false}, nullptr};
constexpr ui::ComponentSpec TestComponents[] = {
    {"Panel1", ComponentKind::Panel, "Form1", 0, 0, 329, 249, nullptr, NoFont, 0, nullptr},
    {"Label", ComponentKind::Label, "Panel1", 8, 120, 313, 17, "texte", {"Arial", -16, ui::clRed, false}, 0, nullptr},
    {"Quitter", ComponentKind::SpeedButton, "Panel1", 232, 184, 81, 25, "QUITTER", ButtonFont, 1, nullptr},
    {"Mail", ComponentKind::SpeedButton, "Panel1", 80, 216, 169, 17, "Ecrire", ButtonFont, 2, nullptr},
    {"Image1", ComponentKind::Image, "Panel1", 108, 16, 102, 59, nullptr, NoFont, 0, nullptr},
    {"Progress", ComponentKind::ProgressBar, "Panel1", 16, 152, 297, 17, nullptr, NoFont, 0, nullptr},
};

int Scaled(int value, int dpi) { return MulDiv(value, dpi, 96); }

// A child window's rectangle in the form's client area: left, top, width, height.
RECT ChildBounds(HWND form, HWND child) {
    RECT rect;
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&rect), 2);
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

HWND ChildNamed(HWND form, const char* className, const char* text) {
    HWND found = nullptr;
    for (HWND panel = GetWindow(form, GW_CHILD); panel != nullptr; panel = GetWindow(panel, GW_HWNDNEXT)) {
        for (HWND child = GetWindow(panel, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            char name[64] = {};
            char caption[64] = {};
            GetClassNameA(child, name, sizeof name);
            GetWindowTextA(child, caption, sizeof caption);
            if (std::string(name) == className && (text == nullptr || std::string(caption) == text)) found = child;
        }
        char name[64] = {};
        GetClassNameA(panel, name, sizeof name);
        if (std::string(name) == className) found = panel;
    }
    return found;
}

void ExpectLaidOutAt(HWND form, int dpi) {
    SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
    RECT window;
    GetWindowRect(form, &window);
    const int width = Scaled(330, dpi);
    const int height = Scaled(251, dpi);
    EXPECT_EQ(window.right - window.left, width);
    EXPECT_EQ(window.bottom - window.top, height);
    // Centred on the monitor it was moved to (here the primary one).
    EXPECT_EQ(window.left, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
    EXPECT_EQ(window.top, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);

    struct Expected {
        const char* className;
        const char* text;
        int left, top, width, height;
    };
    const Expected children[] = {
        {"BrunelaquePanel", nullptr, 0, 0, 329, 249},
        {"BrunelaqueSpeedButton", "QUITTER", 232, 184, 81, 25},
        {"BrunelaqueSpeedButton", "Ecrire", 80, 216, 169, 17},
        {"BrunelaqueImage", nullptr, 108, 16, 102, 59},
        {"msctls_progress32", nullptr, 16, 152, 297, 17},
    };
    for (const Expected& child : children) {
        SCOPED_TRACE(child.text != nullptr ? child.text : child.className);
        const HWND hwnd = ChildNamed(form, child.className, child.text);
        ASSERT_NE(hwnd, nullptr);
        const RECT bounds = ChildBounds(form, hwnd);
        EXPECT_EQ(bounds.left, Scaled(child.left, dpi));
        EXPECT_EQ(bounds.top, Scaled(child.top, dpi));
        EXPECT_EQ(bounds.right, Scaled(child.width, dpi));
        EXPECT_EQ(bounds.bottom, Scaled(child.height, dpi));
    }
    const HWND button = ChildNamed(form, "BrunelaqueSpeedButton", "QUITTER");
    const auto font = reinterpret_cast<HFONT>(SendMessageA(button, WM_GETFONT, 0, 0));
    LOGFONTA description{};
    ASSERT_NE(GetObjectA(font, sizeof description, &description), 0);
    EXPECT_EQ(description.lfHeight, Scaled(-13, dpi));
}

TEST(FormDpi, LaysItselfOutAgainAtEachNewDpi) {
    const ui::Application application;
    ui::Form form(TestForm, TestComponents, std::size(TestComponents));
    form.Create();
    // This test program declares no DPI awareness: Windows gives its windows 96 DPI.
    ExpectLaidOutAt(form.Handle(), 96);
    for (const int dpi : {120, 144, 192, 96}) {
        // The rectangle Windows suggests: somewhere on the primary monitor, of any size.
        RECT suggested{10, 20, 10 + Scaled(330, dpi), 20 + Scaled(251, dpi)};
        SendMessageA(form.Handle(), 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        ExpectLaidOutAt(form.Handle(), dpi);
    }
}

}  // namespace
