// The Windows device names, as the driver refuses them on Windows (the rule is portable; only the
// Windows file layer applies it, POSIX has no such names).
#include <gtest/gtest.h>

#include "platform/device_names.h"
#include "platform/files.h"

namespace {

TEST(DeviceNamesTest, WindowsRule) {
    const std::pair<const char*, bool> cases[] = {
        {"CON", true},      {"con", true},        {"Prn", true},      {"AUX", true},         {"NUL", true},
        {"nul.txt", true},  {"nul.tar.gz", true}, {"nul .txt", true}, {"nul  ", true},       {"COM1", true},
        {"com9.log", true}, {"LPT1", true},       {"lpt9.x.y", true}, {"CONIN$", true},      {"conout$", true},
        {"CON.", true},     {"COM0", false},      {"com10", false},   {"LPT", false},        {"console", false},
        {"nul_", false},    {"xnul", false},      {"a.nul", false},   {"conin$.txt", false}, {"", false},
        {".con", false},    {"comA", false},      {"au x", false},
    };
    for (const auto& [name, device] : cases) EXPECT_EQ(platform::IsWindowsDeviceName(name), device) << name;
}

TEST(DeviceNamesTest, NoDevicesOnPosix) {
    EXPECT_FALSE(platform::IsDeviceName("NUL"));
    EXPECT_FALSE(platform::IsDeviceName("com1.txt"));
}

}  // namespace
