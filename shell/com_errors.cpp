#include "shell/com_errors.h"

#include <cstdio>
#include <memory>

namespace shell {

namespace {

struct LocalFreeDeleter {
    void operator()(char* Text) const { LocalFree(Text); }
};

// System messages end with a line break and usually a period; the error box adds its own period.
std::string TrimSystemText(std::string Text) {
    while (!Text.empty() && (Text.back() == '\r' || Text.back() == '\n' || Text.back() == ' ' || Text.back() == '\t'))
        Text.pop_back();
    if (!Text.empty() && Text.back() == '.')
        Text.pop_back();
    return Text;
}

}  // namespace

std::string OleErrorText(HRESULT Code) {
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(Code), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    const std::unique_ptr<char, LocalFreeDeleter> owner(buffer);
    std::string text = (length != 0 && buffer != nullptr) ? TrimSystemText(std::string(buffer, length)) : std::string();
    if (!text.empty())
        return text;

    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "Erreur OLE %.8x", static_cast<unsigned>(Code));
    return fallback;
}

}  // namespace shell
