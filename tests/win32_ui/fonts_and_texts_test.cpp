// The fonts the window creates at each scale, and its texts as the wide calls read them back.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/ui/application.h"
#include "platform/win32/ui/controls.h"
#include "platform/win32/ui/form.h"

namespace {

std::wstring FaceOf(const ui::Font& font) {
    LOGFONTW description{};
    if (GetObjectW(font.get(), sizeof description, &description) == 0) return L"(no font)";
    return description.lfFaceName;
}

int HeightOf(const ui::Font& font) {
    LOGFONTW description{};
    GetObjectW(font.get(), sizeof description, &description);
    return description.lfHeight;
}

// "MS Sans Serif" is a raster face on Windows: above 96 DPI its scalable twin takes its place, at
// the scaled height; at 96 DPI nothing changes, and other faces never change.
TEST(MakeFont, FaceAndHeightAtEachScale) {
    const struct {
        const char* face;
        int height;
        UINT dpi;
        const wchar_t* createdFace;
        int createdHeight;
    } cases[] = {
        {"MS Sans Serif", -13, 96, L"MS Sans Serif", -13},
        {"MS Sans Serif", -13, 144, L"Microsoft Sans Serif", -20},  // 19.5 rounds away from zero
        {"MS Sans Serif", -13, 192, L"Microsoft Sans Serif", -26},
        {"MS Sans Serif", -11, 120, L"Microsoft Sans Serif", -14},
        {"ms sans serif", -11, 144, L"Microsoft Sans Serif", -17},  // face names have no case
        {"Arial", -16, 96, L"Arial", -16},
        {"Arial", -16, 144, L"Arial", -24},
        {"Arial", -24, 192, L"Arial", -48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.face) + " at " + std::to_string(c.dpi) + " DPI");
        const ui::Font font = ui::MakeFont({c.face, c.height, 0, false}, c.dpi);
        ASSERT_NE(font.get(), nullptr);
        EXPECT_EQ(FaceOf(font), c.createdFace);
        EXPECT_EQ(HeightOf(font), c.createdHeight);
    }
}

constexpr ui::FontSpec NoFont{nullptr, 0, 0, false};
constexpr ui::FontSpec RasterButtonFont{"MS Sans Serif", -13, ui::clNavy, true};
constexpr ui::FormSpec TestForm{"Form1", 330, 251, ui::clBtnFace, {"MS Sans Serif", -11, ui::clWindowText, false},
                                nullptr};
// A caption of code page 1252 bytes: "Ecrire à l'auteur".
constexpr ui::ComponentSpec TestComponents[] = {
    {"Panel1", ui::ComponentKind::Panel, "Form1", 0, 0, 329, 249, nullptr, NoFont, 0, nullptr},
    {"Mail", ui::ComponentKind::SpeedButton, "Panel1", 80, 216, 169, 17, "Ecrire \xE0 l'auteur", RasterButtonFont, 1,
     nullptr},
};

HWND FirstButton(HWND form) {
    const HWND panel = GetWindow(form, GW_CHILD);
    return panel != nullptr ? GetWindow(panel, GW_CHILD) : nullptr;
}

// The form's own buttons, as the window moves to each scale: the font the button hands out
// (WM_GETFONT) is the face and height MakeFont gives, and its caption reads back, through the
// wide call, as the text meant by its code page 1252 bytes.
TEST(FormFonts, ButtonFontFollowsTheScaleAndItsCaptionReadsBackWide) {
    const ui::Application application;
    ui::Form form(TestForm, TestComponents, std::size(TestComponents));
    form.Create();
    const HWND button = FirstButton(form.Handle());
    ASSERT_NE(button, nullptr);
    wchar_t caption[64] = {};
    GetWindowTextW(button, caption, static_cast<int>(std::size(caption)));
    EXPECT_EQ(std::wstring(caption), L"Ecrire \u00E0 l'auteur");

    const struct {
        int dpi;
        const wchar_t* face;
        int height;
    } scales[] = {{96, L"MS Sans Serif", -13}, {144, L"Microsoft Sans Serif", -20},
                  {192, L"Microsoft Sans Serif", -26}, {96, L"MS Sans Serif", -13}};
    bool first = true;
    for (const auto& scale : scales) {
        SCOPED_TRACE("at " + std::to_string(scale.dpi) + " DPI");
        if (!first) {
            RECT suggested{0, 0, MulDiv(330, scale.dpi, 96), MulDiv(251, scale.dpi, 96)};
            SendMessageW(form.Handle(), 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(scale.dpi, scale.dpi),
                         reinterpret_cast<LPARAM>(&suggested));
        }
        first = false;
        LOGFONTW description{};
        const auto font = reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0));
        ASSERT_NE(GetObjectW(font, sizeof description, &description), 0);
        EXPECT_EQ(std::wstring(description.lfFaceName), scale.face);
        EXPECT_EQ(description.lfHeight, scale.height);
    }
}

// The title: the file name cut at its first dot, lowered after its first character by the
// system's case mapping, in any script.
TEST(TitleOf, LowersAfterTheFirstCharacterInAnyScript) {
    const struct {
        const wchar_t* path;
        const wchar_t* title;
    } cases[] = {
        {L"C:\\x\\BRUNELAQUE.EXE", L"Brunelaque"},
        {L"C:\\x\\Brunelaque.exe", L"Brunelaque"},
        {L"\\\\srv\\share\\\u00C9T\u00C9.exe", L"\u00C9t\u00E9"},
        {L"C:\\\u0423\u0421\u0422\u0410\u041D\u041E\u0412\u041A\u0410.exe", L"\u0423\u0441\u0442\u0430\u043D\u043E\u0432\u043A\u0430"},
        {L"C:\\x\\a.exe", L"a"},
        {L"C:\\x\\.exe", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::TitleOf(c.path), c.title);
}

}  // namespace
