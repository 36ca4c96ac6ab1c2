// The application object: COM for the GUI thread (apartment-threaded) and GDI+ for the life
// of the program, the window classes, the message loop and the default error box.
#pragma once

#include <string>

#include "platform/win32/com_apartment.h"
#include "platform/win32/ui/form.h"
#include "platform/win32/ui/gif_image.h"

namespace ui {

class Application {
public:
    Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    // Shows the main form and runs the message loop until the quit message.
    void Run(Form& mainForm);
    // Posts the quit message; the loop ends once the current handler has returned.
    static void Terminate();

private:
    GdiPlusSession gdiPlus_;
    platform::win32::ComApartment com_;  // after GDI+ has started, ended before it shuts down
};

// The title of a program at that path: its file name without folder, cut at its first dot, the
// rest after the first character in lower case ("C:\x\BRUNELAQUE.EXE" gives "Brunelaque").
std::wstring TitleOf(const std::wstring& executablePath);
// The title of this program.
std::wstring ApplicationTitle();

// The default error box: stop icon, OK button, the application title as caption, the message
// (code page 1252, as the program's texts are) with a period appended after a letter or digit.
void ShowException(const std::string& message);

// A question in the same style with a warning icon and two buttons, captioned as given (the
// system's own captions are in the system's language): true when the first is pressed. The
// message and the captions are code page 1252.
bool AskRetry(const std::string& message, const char* retryCaption, const char* cancelCaption);

}  // namespace ui
