/*
 * Carries the journal between memory and disk. A write formats the whole journal first, puts it in
 * a second file beside the real one and ends with a rename, so that last step alone changes what a
 * reader finds. When the parent is missing, the same write runs inside a folder under a working
 * name, and a second rename makes that folder the parent. No state is kept here: each call derives
 * its paths from the layout.
 */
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
        // A copy left by a run that stopped may still be held by whatever looked at it.
        OwnedHandle file;
        if (const std::uint32_t error = RetriedWhileHeld(
                [&] {
                    // CREATE_ALWAYS empties a copy already there, and share mode 0 keeps others
                    // from opening this one while it is written.
                    file.reset(CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
                    return file.get() == INVALID_HANDLE_VALUE ? GetLastError() : 0;
                },
                [&] { return Look(fresh) == Found::Folder || Look(fresh) == Found::Link; });
            error != 0)
            return error;
        DWORD written = 0;
        if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
            return GetLastError();
        if (written != text.size()) return ERROR_DISK_FULL;
        // Flushed before the rename: the journal's name must not reach the disk ahead of its text.
        if (!FlushFileBuffers(file.get())) return GetLastError();
    }
    // The block has closed the handle by now; opened without sharing, it would make the rename
    // fail.
    return Rename(fresh, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// The journal's path inside the parent being made.
std::string JournalInParentBeingMade(const InstallLayout& layout) {
    // The layout's folder path has to begin with its parent: for C:\A and C:\A\B, the tail
    // \B.journal goes behind C:\A.brunelaque-new.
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
    DeletePlainFile(BeingWritten(journal));
    DeletePlainFile(journal);
    RemoveFolder(making);
}

std::uint32_t MakeParentWithJournal(const InstallLayout& layout, const Journal& journal) {
    const std::string making = ParentBeingMade(layout);
    // A folder already under this name fails the call here, before the clean-up below could touch
    // it.
    if (!CreateDirectoryA(making.c_str(), nullptr)) return GetLastError();
    std::uint32_t error = WriteJournalAt(JournalInParentBeingMade(layout), journal);
    if (error == 0) error = Rename(making, layout.parent, MOVEFILE_WRITE_THROUGH);
    if (error != 0) RemoveParentBeingMade(layout);
    return error;
}

JournalRead ReadJournal(const InstallLayout& layout) {
    const std::string path = JournalPath(layout);
    OwnedHandle file;
    JournalRead read;
    read.error = RetriedWhileHeld([&] {
        file.reset(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        return file.get() == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }, [&path] { return Look(path) == Found::Folder; });
    // No file and no parent folder both mean no journal, which is no error.
    if (read.error == ERROR_FILE_NOT_FOUND || read.error == ERROR_PATH_NOT_FOUND) read.error = 0;
    if (file.get() == INVALID_HANDLE_VALUE) return read;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > LargestJournal) return read;
    std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD bytesRead = 0;
    if (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &bytesRead, nullptr) ||
        bytesRead != text.size()) {
        // A short read may succeed with no error set; ERROR_READ_FAULT keeps it from passing for
        // no journal.
        read.error = GetLastError() != 0 ? GetLastError() : ERROR_READ_FAULT;
        return read;
    }
    read.journal = ParseJournal(text);
    return read;
}

void RemoveJournal(const InstallLayout& layout) {
    RemoveJournalBeingWritten(layout);
    // The journal goes last, so a stop between the two deletions still leaves it for the next run.
    DeletePlainFile(JournalPath(layout));
}

void RemoveJournalBeingWritten(const InstallLayout& layout) { DeletePlainFile(BeingWritten(JournalPath(layout))); }

}  // namespace app
