#include "app/uninstaller.h"

#include <windows.h>

#include <string>
#include <vector>

#include "app/boxes.h"
#include "app/install_layout.h"
#include "app/install_transaction.h"
#include "app/payload_directory.h"
#include "app/payload_resource.h"
#include "app/recovery_line.h"
#include "app/registration.h"
#include "app/texts.h"
#include "app/uninstall.h"
#include "app/windows_reasons.h"
#include "platform/win32/ui/wide_text.h"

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

// The list of what stayed: each path as the system spelt it, each reason as the program words it.
std::wstring NotRemovedText(const std::vector<NotRemoved>& notRemoved) {
    std::wstring text = ui::FromTexts(texts::UninstallIncomplete);
    for (std::size_t i = 0; i < notRemoved.size() && i < ListedAtMost; ++i) {
        text += L"\n" + ui::FromSystem(notRemoved[i].path);
        if (!notRemoved[i].reason.empty()) text += L" (" + ui::FromTexts(notRemoved[i].reason) + L")";
    }
    if (notRemoved.size() > ListedAtMost)
        text += L"\n" + ui::FromTexts(texts::MoreNotRemoved) + std::to_wstring(notRemoved.size() - ListedAtMost);
    return text;
}

}  // namespace

ExitCode RunUninstaller(bool silent, RunLog& log) {
    const auto payload = PayloadDirectory();
    const InstallLayout layout = TheInstallLayout();
    const std::vector<PayloadEntry> names = payload.value_or(std::vector<PayloadEntry>{});
    // What an earlier run left, before anything else.
    const Recovery recovery = RecoverInterruptedRun(layout, PayloadFolders(names));
    if (recovery.finished) WriteEntryOfFinishedRun(layout, *recovery.journal);
    log.Add(RecoveryLine(recovery));
    // A commit that could not be finished is left whole for the next run: nothing is removed.
    if (recovery.error != 0) {
        log.Add(L"the interrupted run could not be finished: " + LogSystem(recovery.failedPath) + L", Windows code " +
                std::to_wstring(recovery.error) + L"; nothing removed");
        if (!silent)
            ShowStop(NotRemovedText({{recovery.failedPath, RemovalFailureReason(recovery.error)}}));
        return ExitCode::NotAllRemoved;
    }
    if (!silent && !AskYesNo(ui::FromTexts(texts::UninstallQuestion))) {
        log.Add(L"the user answered Non: nothing removed");
        return ExitCode::RemovalDeclined;
    }
    log.Add(L"removing " + LogSystem(layout.folder));
    std::vector<NotRemoved> notRemoved = RemoveInstall(NamesToRemove(names, recovery), layout, ReadInstallRecord());
    // The entry goes last, once everything it records has been dealt with.
    if (RemoveRegistration()) {
        log.Add(L"uninstall entry removed: " + LogText(texts::UninstallKeyShown));
    } else {
        notRemoved.push_back({texts::UninstallKeyShown, ""});
    }
    // Without the payload's directory the payload's files are not known, so none was removed.
    if (!payload) notRemoved.insert(notRemoved.begin(), {layout.folder, texts::PayloadMissing});
    for (const NotRemoved& item : notRemoved) {
        log.Add(L"not removed: " + LogSystem(item.path) + (item.reason.empty() ? L"" : L" (" + LogText(item.reason) + L")"));
    }
    if (notRemoved.empty()) {
        if (!silent) ShowInformation(ui::FromTexts(texts::Uninstalled));
        return ExitCode::Removed;
    }
    if (!silent) ShowStop(NotRemovedText(notRemoved));
    return ExitCode::NotAllRemoved;
}

}  // namespace app
