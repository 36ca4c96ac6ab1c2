#include "app/recovery_line.h"

#include "app/run_log.h"

namespace app {
namespace {

const wchar_t* StageName(JournalStage stage) {
    switch (stage) {
    case JournalStage::Staging: return L"staging";
    case JournalStage::Committing: return L"committing";
    case JournalStage::Committed: return L"committed";
    }
    return L"?";
}

}  // namespace

std::wstring RecoveryLine(const Recovery& recovery) {
    if (!recovery.journal) return L"recovery: no interrupted run";
    std::wstring line = L"recovery: a run interrupted at its stage \"" + std::wstring(StageName(recovery.journal->stage)) +
                        L"\" was ";
    if (recovery.finished) {
        return line + L"finished: its " + std::to_wstring(recovery.journal->files.size()) +
               L" files took their names, the files they replace removed, the entry of version " +
               LogSystem(recovery.journal->version) + L" written where it was missing";
    }
    return line + L"undone: its temporary names and the folders it made removed, nothing else changed";
}

}  // namespace app
