#include "platform/win32/ui/application.h"

#include <commctrl.h>

#include "platform/app_text.h"
#include "platform/win32/run_time_imports.h"
#include "platform/win32/system_library.h"
#include "platform/win32/ui/message_box.h"
#include "platform/win32/ui/wide_text.h"

namespace ui {
namespace {

HWND mainWindow = nullptr;

// The common controls of the manifest's side-by-side assembly (version 6), loaded at run time as
// every DLL that is not a KnownDLL (app/main.cpp): the bare name is redirected to the assembly by
// the activation context, and nothing is looked for outside the system folder.
void InitialiseCommonControls() {
    const HMODULE controls = platform::LoadSystemLibrary("comctl32.dll");
    if (controls == nullptr) return;
    using InitFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const auto init = platform::win32::RunTimeFunction<InitFunction>(controls,
                                                                     platform::win32::RunTimeImport::InitCommonControlsEx);
    INITCOMMONCONTROLSEX wanted{sizeof(wanted), ICC_PROGRESS_CLASS};
    if (init != nullptr) init(&wanted);
}

}  // namespace

Application::Application() {
    InitialiseCommonControls();
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    Form::Register(instance);
    Panel::Register(instance);
    SpeedButton::Register(instance);
    Image::Register(instance);
}

Application::~Application() = default;

void Application::Run(Form& mainForm) {
    mainWindow = mainForm.Handle();
    mainForm.Show();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    mainWindow = nullptr;
}

void Application::Terminate() { PostQuitMessage(0); }

std::wstring TitleOf(const std::wstring& executablePath) {
    std::wstring title = platform::ExecutableName(executablePath);
    // The system's own case mapping: the name may be in any script.
    if (title.size() > 1) CharLowerBuffW(title.data() + 1, static_cast<DWORD>(title.size() - 1));
    return title;
}

std::wstring ApplicationTitle() {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return TitleOf(std::wstring(path, length < MAX_PATH ? length : MAX_PATH));
}

void ShowException(const std::string& message) {
    const std::wstring title = ApplicationTitle();
    const std::wstring text = FromTexts(platform::ErrorBoxText(message));
    MessageBoxW(mainWindow, text.c_str(), title.c_str(), MB_OK | MB_ICONSTOP);
}

bool AskRetry(const std::string& message, const char* retryCaption, const char* cancelCaption) {
    return ShowMessageBox(mainWindow, FromTexts(message), ApplicationTitle(), MB_RETRYCANCEL | MB_ICONWARNING,
                          {{IDRETRY, retryCaption}, {IDCANCEL, cancelCaption}}) == IDRETRY;
}

}  // namespace ui
