/*
 * Shows the program's ownerless message boxes, brought to the foreground under the product title;
 * the question goes through the ui helper, which takes its own button captions, while the two
 * notices call MessageBoxW directly.
 */
#include "app/boxes.h"

#include <windows.h>

#include "app/texts.h"
#include "platform/win32/ui/message_box.h"
#include "platform/win32/ui/wide_text.h"

namespace app {

bool AskYesNo(const std::wstring& question) {
    // Anything but IDYES gives false, so only Oui counts as consent.
    return ui::ShowMessageBox(nullptr, question, ui::FromTexts(texts::ProductTitle),
                              MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND,
                              {{IDYES, texts::YesButton}, {IDNO, texts::NoButton}}) == IDYES;
}

void ShowInformation(const std::wstring& text) {
    MessageBoxW(nullptr, text.c_str(), ui::FromTexts(texts::ProductTitle).c_str(),
                MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

void ShowStop(const std::wstring& text) {
    MessageBoxW(nullptr, text.c_str(), ui::FromTexts(texts::ProductTitle).c_str(), MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
}

}  // namespace app
