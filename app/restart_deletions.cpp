#include "app/restart_deletions.h"

#include <windows.h>

#include <algorithm>

namespace app {
namespace {

constexpr wchar_t SessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t PendingValue[] = L"PendingFileRenameOperations";
constexpr std::wstring_view NtPrefix = L"\\??\\";

std::wstring_view WithoutFinalSeparator(std::wstring_view name) {
    if (!name.empty() && name.back() == L'\\') name.remove_suffix(1);
    return name;
}

// Case-insensitive as the file system compares names: ordinal, through the system's upcase table.
bool SameName(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The index of the path the pair deletes, or the number of paths when it deletes none of them.
std::size_t DeletedPath(std::wstring_view source, std::wstring_view target, const std::vector<std::wstring>& paths) {
    if (!target.empty() || !source.starts_with(NtPrefix)) return paths.size();
    const std::wstring_view name = WithoutFinalSeparator(source.substr(NtPrefix.size()));
    std::size_t index = 0;
    while (index < paths.size() && !SameName(name, WithoutFinalSeparator(paths[index]))) ++index;
    return index;
}

std::wstring Wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    HKEY* Receive() { return &key_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

}  // namespace

EditedRenames WithoutDeletionsOf(std::wstring_view data, const std::vector<std::wstring>& paths) {
    EditedRenames edited;
    edited.cancelled.assign(paths.size(), false);
    bool pairLeft = false;
    std::size_t position = 0;
    while (position < data.size()) {
        const std::size_t sourceEnd = data.find(L'\0', position);
        // An empty source is the list's final NUL; a name without its NUL is not a pair.
        if (sourceEnd == std::wstring_view::npos || sourceEnd == position) break;
        const std::size_t targetEnd = data.find(L'\0', sourceEnd + 1);
        if (targetEnd == std::wstring_view::npos) break;
        const std::wstring_view source = data.substr(position, sourceEnd - position);
        const std::wstring_view target = data.substr(sourceEnd + 1, targetEnd - sourceEnd - 1);
        const std::wstring_view pair = data.substr(position, targetEnd + 1 - position);
        if (const std::size_t deleted = DeletedPath(source, target, paths); deleted < paths.size()) {
            edited.cancelled[deleted] = true;
            edited.changed = true;
        } else {
            edited.data.append(pair);
            pairLeft = true;
        }
        position = targetEnd + 1;
    }
    const std::wstring_view rest = data.substr(position);
    edited.data.append(rest);
    edited.empty = !pairLeft && std::ranges::all_of(rest, [](wchar_t unit) { return unit == L'\0'; });
    return edited;
}

CancelledDeletions CancelRestartDeletions(const InstallLayout& layout) {
    const auto failed = [](LSTATUS status) { return CancelledDeletions{static_cast<std::uint32_t>(status), false}; };
    RegistryKey key;
    LSTATUS status =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, SessionManagerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.Receive());
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if (status != ERROR_SUCCESS) return failed(status);
    DWORD type = 0;
    std::wstring data;
    for (DWORD size = 0;;) {
        data.assign(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        status = RegQueryValueExW(key.Get(), PendingValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (status == ERROR_FILE_NOT_FOUND) return {};
        if (status == ERROR_SUCCESS) {
            // Not a list of names (an odd length, another type): not Windows's own, and left alone.
            if (type != REG_MULTI_SZ || size % sizeof(wchar_t) != 0) return {};
            data.resize(size / sizeof(wchar_t));
            break;
        }
        // Grown since the size was asked: asked again, with the size the answer gives.
        if (status != ERROR_MORE_DATA) return failed(status);
    }

    constexpr std::size_t Parent = 2;
    const EditedRenames edited =
        WithoutDeletionsOf(data, {Wide(layout.uninstaller), Wide(layout.folder), Wide(layout.parent)});
    if (!edited.changed) return {};
    // The registry has no compare-and-swap: an entry another program adds between the read and
    // this write is lost. The time between them is one edit in memory.
    status = edited.empty ? RegDeleteValueW(key.Get(), PendingValue)
                          : RegSetValueExW(key.Get(), PendingValue, 0, REG_MULTI_SZ,
                                           reinterpret_cast<const BYTE*>(edited.data.data()),
                                           static_cast<DWORD>(edited.data.size() * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return failed(status);
    return {0, edited.cancelled[Parent]};
}

}  // namespace app
