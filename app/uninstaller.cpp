#include "app/uninstaller.h"

#include <windows.h>

#include <string>
#include <vector>

#include "app/boxes.h"
#include "app/payload_directory.h"
#include "app/registration.h"
#include "app/texts.h"
#include "app/uninstall.h"

namespace app {
namespace {

constexpr std::size_t ListedAtMost = 15;

// The payload's directory, from the resource the program carries (type "ZIP", id 1).
std::optional<std::vector<PayloadEntry>> PayloadDirectory() {
    const HMODULE module = GetModuleHandleA(nullptr);
    const HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), "ZIP");
    const HGLOBAL loaded = resource != nullptr ? LoadResource(module, resource) : nullptr;
    if (loaded == nullptr) return std::nullopt;
    return ReadPayloadDirectory(LockResource(loaded), SizeofResource(module, resource));
}

}  // namespace

UninstallExit RunUninstaller(bool silent) {
    if (!silent && !AskYesNo(texts::UninstallQuestion)) return UninstallExit::Cancelled;
    const auto payload = PayloadDirectory();
    std::vector<std::string> notRemoved = Uninstall(payload.value_or(std::vector<PayloadEntry>{}));
    // Without the payload's directory the payload's files are not known, so none was removed.
    if (!payload) notRemoved.insert(notRemoved.begin(), InstallFolderPath() + " (" + texts::PayloadMissing + ")");
    if (notRemoved.empty()) {
        if (!silent) ShowInformation(texts::Uninstalled);
        return UninstallExit::Removed;
    }
    if (!silent) {
        std::string text = texts::UninstallIncomplete;
        for (std::size_t i = 0; i < notRemoved.size() && i < ListedAtMost; ++i) text += "\n" + notRemoved[i];
        if (notRemoved.size() > ListedAtMost)
            text += "\n" + std::string(texts::MoreNotRemoved) + std::to_string(notRemoved.size() - ListedAtMost);
        ShowStop(text);
    }
    return UninstallExit::Incomplete;
}

}  // namespace app
