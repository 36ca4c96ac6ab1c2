#include "app/registration.h"

#include <windows.h>

#include "app/install_files.h"
#include "app/texts.h"
#include "shell/registry_ini.h"

namespace app {
namespace {

// The values only this program reads: where the links went, and whether the parent folder was
// the install's.
constexpr char StartMenuLinkValue[] = "StartMenuLink";
constexpr char DesktopLinkValue[] = "DesktopLink";
constexpr char MadeParentFolderValue[] = "MadeParentFolder";
// The installed version, which the next install compares with its own.
constexpr char DisplayVersionValue[] = "DisplayVersion";

// The size counts the closing NUL, as the registry expects for REG_SZ: "ZUB" is stored as 4 bytes.
bool SetString(HKEY key, const char* name, const std::string& value) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

bool SetNumber(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
           ERROR_SUCCESS;
}

// A path such as C:\Program files\... could otherwise be cut at its first space when the command
// is run.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Gives an empty string for a missing value, another type or data over 260 bytes, so callers
// cannot tell these from a value stored empty.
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

std::uint64_t InstalledBytes(const InstallLayout& layout, std::uint64_t payloadBytes) {
    WIN32_FILE_ATTRIBUTE_DATA uninstaller{};
    if (!GetFileAttributesExA(layout.uninstaller.c_str(), GetFileExInfoStandard, &uninstaller)) return payloadBytes;
    return payloadBytes + ((std::uint64_t{uninstaller.nFileSizeHigh} << 32) | uninstaller.nFileSizeLow);
}

bool WriteUninstallEntry(const InstallLayout& layout, const EntryValues& values) {
    HKEY opened = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, texts::UninstallKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                        nullptr, &opened, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const shell::OwnedRegistryKey key(opened);
    const std::uint64_t kib = (values.installedBytes + 1023) / 1024;
    const std::string uninstall = Quoted(layout.uninstaller) + " " + texts::UninstallSwitch;
    const InstallRecord& record = values.record;
    const bool written =
        SetString(opened, "DisplayName", texts::ProductTitle) && SetString(opened, DisplayVersionValue, values.version) &&
        SetString(opened, "Publisher", values.publisher) && SetString(opened, "InstallLocation", layout.folder) &&
        SetString(opened, "DisplayIcon", layout.uninstaller + ",0") && SetString(opened, "UninstallString", uninstall) &&
        SetString(opened, "QuietUninstallString", uninstall + " " + texts::SilentSwitch) &&
        SetNumber(opened, "EstimatedSize", kib > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(kib)) &&
        SetNumber(opened, "NoModify", 1) && SetNumber(opened, "NoRepair", 1) &&
        SetString(opened, StartMenuLinkValue, record.startMenuLink) &&
        SetString(opened, DesktopLinkValue, record.desktopLink) &&
        SetNumber(opened, MadeParentFolderValue, record.madeParentFolder ? 1 : 0);
    // A flushed entry survives a power cut that comes after the run has removed what it replaced.
    return written && RegFlushKey(opened) == ERROR_SUCCESS;
}

std::optional<std::vector<SavedValue>> SaveUninstallEntry() {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, texts::UninstallKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    const shell::OwnedRegistryKey key(opened);
    std::vector<SavedValue> values;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD nameLength = sizeof name;
        DWORD type = 0;
        DWORD size = 0;
        // This first call passes no data buffer and only asks for the size; the end of the list
        // also leaves the loop here.
        if (RegEnumValueA(opened, index, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        SavedValue value{std::string(name, nameLength), type, std::vector<BYTE>(size)};
        // The first call replaced nameLength with the name's length without its NUL; the second
        // needs the full buffer size again.
        nameLength = sizeof name;
        if (RegEnumValueA(opened, index, name, &nameLength, nullptr, &type, value.data.data(), &size) != ERROR_SUCCESS)
            break;
        value.data.resize(size);
        values.push_back(std::move(value));
    }
    return values;
}

void RestoreUninstallEntry(const std::optional<std::vector<SavedValue>>& saved) {
    // Deleting first clears values that the saved entry lacks; writing over the key would keep
    // them.
    RemoveRegistration();
    if (!saved) return;
    HKEY opened = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, texts::UninstallKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                        nullptr, &opened, nullptr) != ERROR_SUCCESS) {
        return;
    }
    const shell::OwnedRegistryKey key(opened);
    for (const SavedValue& value : *saved) {
        RegSetValueExA(opened, value.name.c_str(), 0, value.type, value.data.data(),
                       static_cast<DWORD>(value.data.size()));
    }
    RegFlushKey(opened);
}

std::string ReadInstalledVersion() {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, texts::UninstallKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened) !=
        ERROR_SUCCESS) {
        return {};
    }
    const shell::OwnedRegistryKey key(opened);
    return ReadString(opened, DisplayVersionValue);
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
    // Only a REG_DWORD of exactly 1 counts; anything else reads as false, and the removal then
    // leaves the parent folder alone.
    record.madeParentFolder = RegQueryValueExA(opened, MadeParentFolderValue, nullptr, &type,
                                               reinterpret_cast<BYTE*>(&made), &size) == ERROR_SUCCESS &&
                              type == REG_DWORD && made == 1;
    return record;
}

bool RemoveRegistration() {
    const LSTATUS status = RegDeleteKeyExA(HKEY_LOCAL_MACHINE, texts::UninstallKey, KEY_WOW64_32KEY, 0);
    // A key that is already absent counts as success, so the removal can be repeated.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

void WriteEntryOfFinishedRun(const InstallLayout& layout, const Journal& journal) {
    EntryValues values;
    values.version = journal.version;
    values.publisher = journal.publisher;
    values.record = ReadInstallRecord();
    values.record.madeParentFolder = values.record.madeParentFolder || journal.madeParentFolder;
    values.installedBytes = InstalledBytes(layout, journal.payloadBytes);
    if (Look(layout.uninstaller) == Found::File) WriteUninstallEntry(layout, values);
}

}  // namespace app
