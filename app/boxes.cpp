/*
 * Puts up boxes with no owner window, so each asks for the foreground itself; only the question
 * needs button captions of its own, so the two notices use the plain system call.
 */
#include "app/boxes.h"

#include <windows.h>

#include "app/texts.h"
#include "platform/win32/ui/message_box.h"

namespace app {

bool AskYesNo(const std::string& question) {
    // Any result other than IDYES counts as no.
    return ui::ShowMessageBox(nullptr, question, texts::ProductTitle, MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND,
                              {{IDYES, texts::YesButton}, {IDNO, texts::NoButton}}) == IDYES;
}

void ShowInformation(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), texts::ProductTitle, MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

void ShowStop(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), texts::ProductTitle, MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
}

}  // namespace app
