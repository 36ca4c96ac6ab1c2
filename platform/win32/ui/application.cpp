#include "platform/win32/ui/application.h"

#include <commctrl.h>
#include <objbase.h>

#include "platform/app_text.h"

namespace ui {
namespace {

HWND mainWindow = nullptr;
bool silentRun = false;

}  // namespace

Application::Application() {
    // Apartment-threaded, as the shell link object needs; S_FALSE (already initialised) also
    // has to be balanced by CoUninitialize.
    comInitialised_ = SUCCEEDED(CoInitialize(nullptr));
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    Form::Register(instance);
    Panel::Register(instance);
    SpeedButton::Register(instance);
    Image::Register(instance);
}

Application::~Application() {
    if (comInitialised_) CoUninitialize();
}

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

void SetSilent(bool silent) { silentRun = silent; }

bool IsSilent() { return silentRun; }

void ShowException(const std::string& message) {
    if (silentRun) return;
    const std::string title = ApplicationTitle();
    const std::string text = platform::ErrorBoxText(message);
    MessageBoxA(mainWindow, text.c_str(), title.c_str(), MB_OK | MB_ICONSTOP);
}

}  // namespace ui
