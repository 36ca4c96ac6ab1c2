// Looks at the installer from outside, as a test needs to: prints the installer's top-level
// windows with their child controls (class, text, enabled state, position, progress position),
// any message box with its texts, and the folders the installer uses. Texts are printed as the
// code page 1252 bytes Windows holds.
//
//   probe            windows and message boxes, the child that holds the keyboard focus, and
//                    what accessibility tools learn of each speed button
//   probe folders    the temporary folder, the Desktop, Start Menu and Programs folders and all
//                    users' Desktop and Programs folders
#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string Text(HWND hwnd) {
    char buffer[512] = {};
    GetWindowTextA(hwnd, buffer, sizeof(buffer));
    return buffer;
}

// A message box's text may hold line breaks: written as "\n", so that each text stays one line.
std::string OneLine(std::string text) {
    std::string line;
    for (char c : text) {
        if (c == '\r') continue;
        line += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return line;
}

std::string ClassOf(HWND hwnd) {
    char buffer[256] = {};
    GetClassNameA(hwnd, buffer, sizeof(buffer));
    return buffer;
}

BOOL CALLBACK PrintChild(HWND child, LPARAM) {
    RECT rect;
    GetWindowRect(child, &rect);
    const HWND form = GetAncestor(child, GA_ROOT);
    POINT origin{0, 0};
    ClientToScreen(form, &origin);
    const std::string windowClass = ClassOf(child);
    std::printf("child\t%s\t%s\t%d\t%ld\t%ld\t%ld\t%ld", windowClass.c_str(), Text(child).c_str(),
                IsWindowEnabled(child) ? 1 : 0, rect.left - origin.x, rect.top - origin.y, rect.right - rect.left,
                rect.bottom - rect.top);
    if (windowClass == PROGRESS_CLASSA) std::printf("\t%d", static_cast<int>(SendMessageA(child, PBM_GETPOS, 0, 0)));
    std::printf("\n");
    return TRUE;
}

// The button as accessibility tools see it, through the object its window hands out:
// "access", its name, its role, its state flags (hex); "access-none" when it gives none.
void PrintAccessible(HWND button) {
    IAccessible* object = nullptr;
    const HRESULT found =
        AccessibleObjectFromWindow(button, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&object));
    if (FAILED(found) || object == nullptr) {
        std::printf("access-none\t%s\t%lx\n", Text(button).c_str(), static_cast<unsigned long>(found));
        return;
    }
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    char narrow[512] = {};
    if (SUCCEEDED(object->get_accName(self, &name)) && name != nullptr) {
        WideCharToMultiByte(1252, 0, name, -1, narrow, sizeof(narrow) - 1, nullptr, nullptr);
        SysFreeString(name);
    }
    VARIANT role, state;
    VariantInit(&role);
    VariantInit(&state);
    const bool gotRole = SUCCEEDED(object->get_accRole(self, &role)) && role.vt == VT_I4;
    const bool gotState = SUCCEEDED(object->get_accState(self, &state)) && state.vt == VT_I4;
    std::printf("access\t%s\t%ld\t%lx\n", narrow, gotRole ? role.lVal : -1L,
                gotState ? static_cast<unsigned long>(state.lVal) : 0xFFFFFFFFul);
    object->Release();
}

BOOL CALLBACK PrintAccessibleButton(HWND child, LPARAM) {
    if (ClassOf(child) == "BrunelaqueSpeedButton") PrintAccessible(child);
    return TRUE;
}

BOOL CALLBACK PrintTopLevel(HWND hwnd, LPARAM) {
    if (!IsWindowVisible(hwnd)) return TRUE;
    const std::string windowClass = ClassOf(hwnd);
    RECT rect;
    GetWindowRect(hwnd, &rect);
    if (windowClass == "BrunelaqueForm") {
        std::printf("form\t%s\t%ld\t%ld\t%ld\t%ld\n", Text(hwnd).c_str(), rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top);
        EnumChildWindows(hwnd, PrintChild, 0);
        GUITHREADINFO thread{};
        thread.cbSize = sizeof(thread);
        if (GetGUIThreadInfo(GetWindowThreadProcessId(hwnd, nullptr), &thread) && thread.hwndFocus != nullptr) {
            std::printf("focus\t%s\t%s\n", ClassOf(thread.hwndFocus).c_str(), Text(thread.hwndFocus).c_str());
        }
        EnumChildWindows(hwnd, PrintAccessibleButton, 0);
    } else if (windowClass == "#32770") {
        // The handle tells a box shown again from the same box still open.
        std::printf("dialog\t%s\t%p\n", Text(hwnd).c_str(), static_cast<void*>(hwnd));
        for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            const std::string childClass = ClassOf(child);
            const bool isStatic = _stricmp(childClass.c_str(), "Static") == 0;
            const auto style = static_cast<DWORD>(GetWindowLongPtrA(child, GWL_STYLE));
            if (isStatic && (style & SS_TYPEMASK) == SS_ICON) {
                // A message box shows its icon in a static control. Icon handles belong to the
                // box's process, so which icon it is shows only on the screen.
                const auto shown = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
                std::printf("dialog-icon\t%s\n", shown != nullptr ? "shown" : "none");
            } else if (isStatic && !Text(child).empty()) {
                std::printf("dialog-text\t%s\n", OneLine(Text(child)).c_str());
            } else if (_stricmp(childClass.c_str(), "Button") == 0) {
                std::printf("dialog-button\t%s\n", Text(child).c_str());
            }
        }
    }
    return TRUE;
}

void PrintFolder(const char* name, int folder) {
    char path[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK)
        std::printf("%s\t%s\n", name, path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "folders") == 0) {
        char temp[MAX_PATH + 1] = {};
        GetTempPathA(MAX_PATH, temp);
        std::printf("temp\t%s\n", temp);
        PrintFolder("desktop", CSIDL_DESKTOPDIRECTORY);
        PrintFolder("startmenu", CSIDL_STARTMENU);
        PrintFolder("programs", CSIDL_PROGRAMS);
        PrintFolder("commondesktop", CSIDL_COMMON_DESKTOPDIRECTORY);
        PrintFolder("commonprograms", CSIDL_COMMON_PROGRAMS);
        return 0;
    }
    CoInitialize(nullptr);
    EnumWindows(PrintTopLevel, 0);
    CoUninitialize();
    return 0;
}
