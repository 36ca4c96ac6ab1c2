// Looks at the installer from outside, as a test needs to: prints the installer's top-level
// windows with their child controls (class, text, enabled state, position, progress position),
// any message box with its texts, and the folders the installer uses. Texts are read through the
// wide calls, as Windows holds them, and printed in UTF-8 whatever the system's code page.
//
//   probe            windows and message boxes, the child that holds the keyboard focus, and
//                    what accessibility tools learn of each speed button
//   probe folders    the temporary folder, the Desktop, Start Menu and Programs folders and all
//                    users' Desktop and Programs folders
//   probe acp        the ANSI code page the probe itself runs with (as the programs beside it)
//   probe current-folders
//                    the current folder of each process that shows a window or box of the
//                    installer's title, as that process's own parameters block holds it
//   probe while-staged FOLDER SECONDS
//                    waits up to SECONDS for a temporary name (~*.tmp) in FOLDER, a file being
//                    staged there, then, while it is written: whether
//                    the form answers a message, whether it repaints what was invalidated from
//                    outside, and its progress bar, each with the staged file's size before and
//                    after (see WhileStaged)
#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>
#include <shlobj.h>
#include <winternl.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

std::string Utf8(const wchar_t* text) {
    char narrow[2048] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof(narrow) - 1, nullptr, nullptr);
    return narrow;
}

std::string Text(HWND hwnd) {
    wchar_t buffer[512] = {};
    GetWindowTextW(hwnd, buffer, static_cast<int>(std::size(buffer)));
    return Utf8(buffer);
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
    std::string narrow;
    if (SUCCEEDED(object->get_accName(self, &name)) && name != nullptr) {
        narrow = Utf8(name);
        SysFreeString(name);
    }
    VARIANT role, state;
    VariantInit(&role);
    VariantInit(&state);
    const bool gotRole = SUCCEEDED(object->get_accRole(self, &role)) && role.vt == VT_I4;
    const bool gotState = SUCCEEDED(object->get_accState(self, &state)) && state.vt == VT_I4;
    std::printf("access\t%s\t%ld\t%lx\n", narrow.c_str(), gotRole ? role.lVal : -1L,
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
    wchar_t path[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK)
        std::printf("%s\t%s\n", name, Utf8(path).c_str());
}

// Another process's current folder, read from its memory: the process parameters block that its
// PEB points to holds the current folder (a CURDIR: the DOS path, then the folder's handle) after
// the console handle, the console flags and the three standard handles. The probe and the
// installer are built for the same machine, so both blocks have the probe's own layout.
std::wstring CurrentFolderOf(DWORD processId) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (process == nullptr) return L"?";
    std::wstring folder = L"?";
    using QueryFunction = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QueryFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic{};
    void* parameters = nullptr;
    UNICODE_STRING path{};
    constexpr std::size_t CurrentFolderOffset =
        offsetof(RTL_USER_PROCESS_PARAMETERS, Reserved2) + 5 * sizeof(void*);
    if (query != nullptr && query(process, ProcessBasicInformation, &basic, sizeof(basic), nullptr) >= 0 &&
        ReadProcessMemory(process, reinterpret_cast<const char*>(basic.PebBaseAddress) + offsetof(PEB, ProcessParameters),
                          &parameters, sizeof(parameters), nullptr) &&
        ReadProcessMemory(process, static_cast<const char*>(parameters) + CurrentFolderOffset, &path, sizeof(path),
                          nullptr)) {
        std::wstring read(path.Length / sizeof(wchar_t), L'\0');
        if (ReadProcessMemory(process, path.Buffer, read.data(), path.Length, nullptr)) folder = read;
    }
    CloseHandle(process);
    return folder;
}

BOOL CALLBACK PrintCurrentFolder(HWND hwnd, LPARAM seen) {
    const std::string windowClass = ClassOf(hwnd);
    if (!IsWindowVisible(hwnd) || Text(hwnd) != "Brunelaque" || (windowClass != "BrunelaqueForm" && windowClass != "#32770"))
        return TRUE;
    DWORD processId = 0;
    GetWindowThreadProcessId(hwnd, &processId);
    if (!reinterpret_cast<std::set<DWORD>*>(seen)->insert(processId).second) return TRUE;
    char narrow[MAX_PATH * 2] = {};
    WideCharToMultiByte(1252, 0, CurrentFolderOf(processId).c_str(), -1, narrow, sizeof(narrow) - 1, nullptr, nullptr);
    std::printf("current-folder\t%s\n", narrow);
    return TRUE;
}

// The staged file's size, through a handle that asks for its attributes alone and shares
// everything: it takes nothing from the installer's own handle, nor stops the rename that commits
// the file. -1 when it cannot be opened (gone, or renamed).
long long StagedSize(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER size{};
    const bool known = GetFileSizeEx(file, &size) != 0;
    CloseHandle(file);
    return known ? size.QuadPart : -1;
}

// The first temporary name in a folder, as a full path; empty when there is none.
std::wstring FindStaged(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"\\~*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return {};
    FindClose(search);
    return folder + L"\\" + found.cFileName;
}

BOOL CALLBACK CollectVisibleChild(HWND child, LPARAM windows) {
    if (IsWindowVisible(child)) reinterpret_cast<std::vector<HWND>*>(windows)->push_back(child);
    return TRUE;
}

// Milliseconds since `start` (the tick count).
unsigned long Since(DWORD start) { return static_cast<unsigned long>(GetTickCount() - start); }

// While the installer writes a file under a temporary name, looks at its form from outside,
// prints one row per look:
//   staged    the file's name, its size first seen
//   answered  1 when the form answered WM_NULL sent with a timeout of 1 s (0 when it did not),
//             the milliseconds it took, the file's size just after
//   bar       the progress bar's position (-1 when the form did not answer within 1 s)
//   repainted whether the invalidation was seen (1: an update region was there at the look
//             just after invalidating the whole client areas of the form and of every visible
//             child of it; tried up to 5 times, as a drain may come between the two); 1 when
//             none was left within 2 s after that (0 when some was kept); the milliseconds from
//             the invalidation seen; the file's size just after
//   bar       the position again
//   grown     the file's size once it is larger than first seen (or after 2 s)
// Each size is -1 once the file is gone (renamed into place): a look answered only then was
// answered after the file, by the drain that follows the last entry.
// A sent message is taken, and a paint made, only when the form's thread reads its queue: while
// the install sequence holds that thread, only the engine's drains of the queue do.
int WhileStaged(const std::wstring& folder, int seconds) {
    const DWORD waitStart = GetTickCount();
    std::wstring staged;
    long long firstSize = -1;
    while (Since(waitStart) < static_cast<unsigned long>(seconds) * 1000) {
        staged = FindStaged(folder);
        if (!staged.empty()) {
            firstSize = StagedSize(staged);
            if (firstSize >= 0) break;
        }
        Sleep(5);
    }
    if (firstSize < 0) {
        std::printf("missed\n");
        return 1;
    }
    std::printf("staged\t%s\t%lld\n", Utf8(staged.c_str()).c_str(), firstSize);
    const HWND form = FindWindowA("BrunelaqueForm", nullptr);
    if (form == nullptr) {
        std::printf("no-form\n");
        return 1;
    }
    std::vector<HWND> windows{form};
    EnumChildWindows(form, CollectVisibleChild, reinterpret_cast<LPARAM>(&windows));
    HWND bar = nullptr;
    for (const HWND window : windows)
        if (ClassOf(window) == PROGRESS_CLASSA) bar = window;
    const auto barPosition = [bar]() {
        DWORD_PTR position = 0;
        if (bar == nullptr || SendMessageTimeoutA(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, 1000, &position) == 0) return -1;
        return static_cast<int>(position);
    };

    DWORD start = GetTickCount();
    DWORD_PTR ignored = 0;
    const bool answered = SendMessageTimeoutA(form, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &ignored) != 0;
    const unsigned long answerTime = Since(start);
    std::printf("answered\t%d\t%lu\t%lld\n", answered ? 1 : 0, answerTime, StagedSize(staged));
    std::printf("bar\t%d\n", barPosition());

    const auto anyUpdateLeft = [&windows]() {
        for (const HWND window : windows)
            if (GetUpdateRect(window, nullptr, FALSE)) return true;
        return false;
    };
    bool seen = false;
    for (int attempt = 0; attempt < 5 && !seen; ++attempt) {
        start = GetTickCount();
        RedrawWindow(form, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        seen = anyUpdateLeft();
    }
    bool left = seen;
    while (left && Since(start) < 2000) {
        Sleep(5);
        left = anyUpdateLeft();
    }
    const unsigned long repaintTime = Since(start);
    std::printf("repainted\t%d\t%d\t%lu\t%lld\n", seen ? 1 : 0, seen && !left ? 1 : 0, repaintTime,
                StagedSize(staged));
    std::printf("bar\t%d\n", barPosition());

    start = GetTickCount();
    long long size = StagedSize(staged);
    while (size >= 0 && size <= firstSize && Since(start) < 2000) {
        Sleep(5);
        size = StagedSize(staged);
    }
    std::printf("grown\t%lld\n", size);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "while-staged") == 0) {
        wchar_t folder[MAX_PATH] = {};
        MultiByteToWideChar(CP_ACP, 0, argv[2], -1, folder, MAX_PATH - 1);
        return WhileStaged(folder, std::atoi(argv[3]));
    }
    if (argc > 1 && std::strcmp(argv[1], "current-folders") == 0) {
        std::set<DWORD> seen;
        EnumWindows(PrintCurrentFolder, reinterpret_cast<LPARAM>(&seen));
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "folders") == 0) {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, temp);
        std::printf("temp\t%s\n", Utf8(temp).c_str());
        PrintFolder("desktop", CSIDL_DESKTOPDIRECTORY);
        PrintFolder("startmenu", CSIDL_STARTMENU);
        PrintFolder("programs", CSIDL_PROGRAMS);
        PrintFolder("commondesktop", CSIDL_COMMON_DESKTOPDIRECTORY);
        PrintFolder("commonprograms", CSIDL_COMMON_PROGRAMS);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "acp") == 0) {
        std::printf("acp\t%u\n", GetACP());
        return 0;
    }
    CoInitialize(nullptr);
    EnumWindows(PrintTopLevel, 0);
    CoUninitialize();
    return 0;
}
