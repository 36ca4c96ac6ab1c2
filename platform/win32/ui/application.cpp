#include "platform/win32/ui/application.h"

#include <commctrl.h>

#include "platform/app_text.h"
#include "platform/win32/run_time_imports.h"
#include "platform/win32/system_library.h"
#include "platform/win32/ui/message_box.h"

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
    const HINSTANCE instance = GetModuleHandleA(nullptr);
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
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    mainWindow = nullptr;
}

void Application::Terminate() { PostQuitMessage(0); }

std::string ApplicationTitle() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return platform::ApplicationTitle(std::string(path, length < MAX_PATH ? length : MAX_PATH));
}

void ShowException(const std::string& message) {
    const std::string title = ApplicationTitle();
    const std::string text = platform::ErrorBoxText(message);
    MessageBoxA(mainWindow, text.c_str(), title.c_str(), MB_OK | MB_ICONSTOP);
}

bool AskRetry(const std::string& message, const char* retryCaption, const char* cancelCaption) {
    return ShowMessageBox(mainWindow, message, ApplicationTitle(), MB_RETRYCANCEL | MB_ICONWARNING,
                          {{IDRETRY, retryCaption}, {IDCANCEL, cancelCaption}}) == IDRETRY;
}

}  // namespace ui
