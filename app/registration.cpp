#include "app/registration.h"

#include <windows.h>

#include "app/own_executable.h"
#include "app/texts.h"
#include "app/version.h"
#include "shell/registry_ini.h"

namespace app {
namespace {

// The values only this program reads: where the links went, and whether the parent folder was
// the install's.
constexpr char StartMenuLinkValue[] = "StartMenuLink";
constexpr char DesktopLinkValue[] = "DesktopLink";
constexpr char MadeParentFolderValue[] = "MadeParentFolder";

bool SetString(HKEY key, const char* name, const std::string& value) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

bool SetNumber(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
           ERROR_SUCCESS;
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

std::string ReadString(HKEY key, const char* name) {
    char value[MAX_PATH + 1] = {};
    DWORD type = 0;
    DWORD size = MAX_PATH;  // one byte kept for the NUL the data may lack
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    return std::string(value);
}

}  // namespace

RegistrationResult RegisterInstall(const InstallLayout& layout, const InstallRecord& record, std::uint64_t payloadBytes) {
    const std::string& uninstaller = layout.uninstaller;
    // Started again from its copy (without a switch, the copy installs anew), the program is
    // already that copy: it cannot, and need not, write itself over itself.
    if (!RunningAsUninstaller(layout) && !CopyOwnExecutable(uninstaller))
        return RegistrationResult::UninstallerNotCopied;

    HKEY opened = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, texts::UninstallKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                        nullptr, &opened, nullptr) != ERROR_SUCCESS) {
        return RegistrationResult::EntryNotWritten;
    }
    const shell::OwnedRegistryKey key(opened);
    const std::uint64_t kib = (payloadBytes + OwnExecutableSize() + 1023) / 1024;
    const std::string uninstall = Quoted(uninstaller) + " " + texts::UninstallSwitch;
    const bool written =
        SetString(opened, "DisplayName", texts::ProductTitle) &&
        SetString(opened, "DisplayVersion", version::ProductVersion) &&
        SetString(opened, "Publisher", version::Publisher) &&
        SetString(opened, "InstallLocation", layout.folder) &&
        SetString(opened, "DisplayIcon", uninstaller + ",0") && SetString(opened, "UninstallString", uninstall) &&
        SetString(opened, "QuietUninstallString", uninstall + " " + texts::SilentSwitch) &&
        SetNumber(opened, "EstimatedSize", kib > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(kib)) &&
        SetNumber(opened, "NoModify", 1) && SetNumber(opened, "NoRepair", 1) &&
        SetString(opened, StartMenuLinkValue, record.startMenuLink) &&
        SetString(opened, DesktopLinkValue, record.desktopLink) &&
        SetNumber(opened, MadeParentFolderValue, record.madeParentFolder ? 1 : 0);
    return written ? RegistrationResult::Registered : RegistrationResult::EntryNotWritten;
}

InstallRecord ReadInstallRecord() {
    InstallRecord record;
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, texts::UninstallKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened) !=
        ERROR_SUCCESS) {
        return record;
    }
    const shell::OwnedRegistryKey key(opened);
    record.startMenuLink = ReadString(opened, StartMenuLinkValue);
    record.desktopLink = ReadString(opened, DesktopLinkValue);
    DWORD made = 0;
    DWORD type = 0;
    DWORD size = sizeof(made);
    record.madeParentFolder = RegQueryValueExA(opened, MadeParentFolderValue, nullptr, &type,
                                               reinterpret_cast<BYTE*>(&made), &size) == ERROR_SUCCESS &&
                              type == REG_DWORD && made == 1;
    return record;
}

bool RemoveRegistration() {
    const LSTATUS status = RegDeleteKeyExA(HKEY_LOCAL_MACHINE, texts::UninstallKey, KEY_WOW64_32KEY, 0);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

}  // namespace app
