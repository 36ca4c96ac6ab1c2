// Windows reserves a few names for devices, in every folder: CON, PRN, AUX, NUL, COM1 to COM9
// and LPT1 to LPT9, in any case, also with an extension ("com1.txt", "nul.tar.gz") and with
// spaces in front of the extension or the end ("nul .txt"); and CONIN$ and CONOUT$, the console's
// two sides. A file of such a name cannot be made: opening the name opens the device, so that
// "COM1.txt" talks to a serial port and "NUL" swallows what is written. The rule is Windows's;
// platform::IsDeviceName (files.h) applies it where the system has it.
#pragma once

#include <string_view>

namespace platform {

constexpr bool IsWindowsDeviceName(std::string_view component) {
    constexpr std::string_view Exact[] = {"conin$", "conout$"};
    constexpr std::string_view Plain[] = {"con", "prn", "aux", "nul"};
    constexpr std::string_view Numbered[] = {"com", "lpt"};

    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const auto same = [&](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (lower(a[i]) != b[i]) return false;
        }
        return true;
    };
    for (const std::string_view name : Exact) {
        if (same(component, name)) return true;
    }
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (const std::string_view name : Plain) {
        if (same(base, name)) return true;
    }
    if (base.size() != 4 || base[3] < '1' || base[3] > '9') return false;
    for (const std::string_view name : Numbered) {
        if (same(base.substr(0, 3), name)) return true;
    }
    return false;
}

static_assert(IsWindowsDeviceName("NUL") && IsWindowsDeviceName("com1.txt") && IsWindowsDeviceName("Lpt9.a.b"));
static_assert(!IsWindowsDeviceName("console") && !IsWindowsDeviceName("com10") && !IsWindowsDeviceName("com0"));

}  // namespace platform
