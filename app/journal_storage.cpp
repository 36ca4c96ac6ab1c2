#include "app/journal_storage.h"

#include <windows.h>

#include "app/install_files.h"
#include "platform/win32/owned_handle.h"

namespace app {
namespace {

// A journal larger than this is no journal of ours (a payload's names fit many times over).
constexpr DWORD LargestJournal = 64 * 1024 * 1024;

using platform::win32::OwnedHandle;

std::string BeingWritten(const std::string& journal) { return journal + ".new"; }

std::uint32_t WriteJournalAt(const std::string& path, const Journal& journal) {
    const std::string fresh = BeingWritten(path);
    const std::string text = FormatJournal(journal);
    {
        const OwnedHandle file(
            CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE) return GetLastError();
        DWORD written = 0;
        if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
            return GetLastError();
        if (written != text.size()) return ERROR_DISK_FULL;
        if (!FlushFileBuffers(file.get())) return GetLastError();
    }
    return Rename(fresh, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// The journal's path inside the parent being made.
std::string JournalInParentBeingMade(const InstallLayout& layout) {
    return ParentBeingMade(layout) + JournalPath(layout).substr(layout.parent.size());
}

}  // namespace

std::string JournalPath(const InstallLayout& layout) { return layout.folder + ".journal"; }

std::string ParentBeingMade(const InstallLayout& layout) { return layout.parent + ".brunelaque-new"; }

std::uint32_t WriteJournal(const InstallLayout& layout, const Journal& journal) {
    return WriteJournalAt(JournalPath(layout), journal);
}

void RemoveParentBeingMade(const InstallLayout& layout) {
    const std::string making = ParentBeingMade(layout);
    if (Look(making) != Found::Folder) return;
    const std::string journal = JournalInParentBeingMade(layout);
    DeleteFileA(BeingWritten(journal).c_str());
    DeleteFileA(journal.c_str());
    RemoveDirectoryA(making.c_str());
}

std::uint32_t MakeParentWithJournal(const InstallLayout& layout, const Journal& journal) {
    const std::string making = ParentBeingMade(layout);
    if (!CreateDirectoryA(making.c_str(), nullptr)) return GetLastError();
    std::uint32_t error = WriteJournalAt(JournalInParentBeingMade(layout), journal);
    if (error == 0) error = Rename(making, layout.parent, MOVEFILE_WRITE_THROUGH);
    if (error != 0) RemoveParentBeingMade(layout);
    return error;
}

std::optional<Journal> ReadJournal(const InstallLayout& layout) {
    const OwnedHandle file(CreateFileA(JournalPath(layout).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > LargestJournal) return std::nullopt;
    std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr) || read != text.size())
        return std::nullopt;
    return ParseJournal(text);
}

void RemoveJournal(const InstallLayout& layout) {
    RemoveJournalBeingWritten(layout);
    DeleteFileA(JournalPath(layout).c_str());
}

void RemoveJournalBeingWritten(const InstallLayout& layout) { DeleteFileA(BeingWritten(JournalPath(layout)).c_str()); }

}  // namespace app
