/*
 * Converts 8-bit text to UTF-16 in two passes, one to measure and one to fill; the two public
 * functions differ only in the code page they pass.
 */
#include "platform/win32/ui/wide_text.h"

#include <windows.h>

namespace ui {
namespace {

constexpr UINT TextsCodePage = 1252;

std::wstring Converted(UINT codePage, std::string_view text) {
    // MultiByteToWideChar treats a length of 0 as an error.
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int wide = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (wide <= 0) return {};
    std::wstring converted(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), length, converted.data(), wide);
    return converted;
}

}  // namespace

std::wstring FromTexts(std::string_view text) { return Converted(TextsCodePage, text); }

std::wstring FromSystem(std::string_view text) { return Converted(CP_ACP, text); }

}  // namespace ui
