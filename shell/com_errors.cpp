#include "shell/com_errors.h"

#include <cstdint>
#include <memory>

namespace shell {

namespace {

struct LocalFreeDeleter {
    void operator()(char* text) const { LocalFree(text); }
};

// System messages end with a line break and usually a period; the error box adds its own period.
std::string TrimSystemText(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

std::string OleErrorText(HRESULT code) {
    char* buffer = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    const std::unique_ptr<char, LocalFreeDeleter> owner(buffer);
    std::string text = (length != 0 && buffer != nullptr) ? TrimSystemText(std::string(buffer, length)) : std::string();
    if (!text.empty()) return text;

    // The code as 8 lower-case hex digits, written by hand: no printf is linked for this one line.
    std::string fallback = "Erreur OLE 00000000";
    std::size_t digit = fallback.size();
    for (auto value = static_cast<std::uint32_t>(code); value != 0; value >>= 4)
        fallback[--digit] = "0123456789abcdef"[value & 0xF];
    return fallback;
}

}  // namespace shell
