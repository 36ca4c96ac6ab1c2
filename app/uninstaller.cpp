#include "app/uninstaller.h"

#include <windows.h>

#include <string>
#include <vector>

#include "app/boxes.h"
#include "app/install_layout.h"
#include "app/install_transaction.h"
#include "app/payload_directory.h"
#include "app/payload_resource.h"
#include "app/registration.h"
#include "app/texts.h"
#include "app/uninstall.h"

namespace app {
namespace {

constexpr std::size_t ListedAtMost = 15;

// The payload's directory, from the resource the program carries.
std::optional<std::vector<PayloadEntry>> PayloadDirectory() {
    const std::optional<ResourceBytes> payload = FindPayloadDirectory();
    if (!payload) return std::nullopt;
    return ReadPayloadDirectory(payload->bytes, payload->size);
}

// What the removal takes away: the payload's names, and those of a version whose interrupted commit
// this run finished (the running uninstaller may be of the version it replaced). The uninstaller's
// own name is the removal's last step, not one of the payload's.
std::vector<PayloadEntry> NamesToRemove(std::vector<PayloadEntry> names, const Recovery& recovery) {
    if (!recovery.finished) return names;
    for (const std::string& folder : recovery.journal->folders) names.push_back({folder + "\\", 0, true});
    for (const JournalFile& file : recovery.journal->files) {
        if (lstrcmpiA(file.final.c_str(), texts::UninstallerName) != 0) names.push_back({file.final, 0, false});
    }
    return names;
}

}  // namespace

ExitCode RunUninstaller(bool silent) {
    const auto payload = PayloadDirectory();
    const InstallLayout layout = TheInstallLayout();
    const std::vector<PayloadEntry> names = payload.value_or(std::vector<PayloadEntry>{});
    // What an earlier run left, before anything else.
    const Recovery recovery = RecoverInterruptedRun(layout, PayloadFolders(names));
    if (recovery.finished) WriteEntryOfFinishedRun(layout, *recovery.journal);
    if (!silent && !AskYesNo(texts::UninstallQuestion)) return ExitCode::RemovalDeclined;
    std::vector<std::string> notRemoved = RemoveInstall(NamesToRemove(names, recovery), layout, ReadInstallRecord());
    // The entry goes last, once everything it records has been dealt with.
    if (!RemoveRegistration()) notRemoved.push_back(texts::UninstallKeyShown);
    // Without the payload's directory the payload's files are not known, so none was removed.
    if (!payload) notRemoved.insert(notRemoved.begin(), layout.folder + " (" + texts::PayloadMissing + ")");
    if (notRemoved.empty()) {
        if (!silent) ShowInformation(texts::Uninstalled);
        return ExitCode::Removed;
    }
    if (!silent) {
        std::string text = texts::UninstallIncomplete;
        for (std::size_t i = 0; i < notRemoved.size() && i < ListedAtMost; ++i) text += "\n" + notRemoved[i];
        if (notRemoved.size() > ListedAtMost)
            text += "\n" + std::string(texts::MoreNotRemoved) + std::to_string(notRemoved.size() - ListedAtMost);
        ShowStop(text);
    }
    return ExitCode::NotAllRemoved;
}

}  // namespace app
