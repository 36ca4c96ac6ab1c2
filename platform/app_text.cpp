#include "platform/app_text.h"

namespace platform {

namespace {

// Lower case in code page 1252: ASCII letters and the accented capitals 0xC0..0xDE (but 0xD7,
// the multiplication sign) map 0x20 up.
char LowerCase1252(char c) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)) return static_cast<char>(u + 0x20);
    return c;
}

}  // namespace

std::string ApplicationTitle(const std::string& executablePath) {
    const auto slash = executablePath.find_last_of("\\/:");
    std::string name = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
    const auto dot = name.find('.');
    if (dot != std::string::npos) name.erase(dot);
    for (std::size_t i = 1; i < name.size(); ++i) name[i] = LowerCase1252(name[i]);
    return name;
}

std::string ErrorBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + '.';
    return message;
}

}  // namespace platform
