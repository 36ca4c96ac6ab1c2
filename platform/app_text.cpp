/*
 * Derives display texts by plain string work on the argument alone, keeping no state.
 */
#include "platform/app_text.h"

namespace platform {

std::wstring ExecutableName(const std::wstring& executablePath) {
    const auto slash = executablePath.find_last_of(L"\\/:");
    std::wstring name = slash == std::wstring::npos ? executablePath : executablePath.substr(slash + 1);
    // Searched after the folder is cut, so "C:\a.b\x.exe" gives "x", not "a".
    const auto dot = name.find(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    return name;
}

std::string ErrorBoxText(const std::string& message) {
    // The empty check must precede back(); "Failed!" stays as is, '!' sorting below '.'.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + '.';
    return message;
}

}  // namespace platform
