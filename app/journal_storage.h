// The journal on the disk (its format: app/journal.h): beside the install folder, in its parent,
// each version written whole before it takes the journal's name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/install_layout.h"
#include "app/journal.h"

namespace app {

// The journal's path: beside the install folder, in its parent.
std::string JournalPath(const InstallLayout& layout);

// The parent folder while a run makes it: made under this name, the first journal written into
// it, then renamed to the parent's name. A run stopped in between leaves only this name, which the
// next run's recovery takes away with what it holds.
std::string ParentBeingMade(const InstallLayout& layout);

// The journal: a new copy, on the disk, then moved over the old one, so that a power cut leaves
// either the old journal or the new one, each whole. 0 or the Windows error.
std::uint32_t WriteJournal(const InstallLayout& layout, const Journal& journal);

// The missing parent made with the first journal already in it, so that no instant leaves a
// parent folder that no journal names. 0 or the Windows error (the parent being made gone then).
std::uint32_t MakeParentWithJournal(const InstallLayout& layout, const Journal& journal);

// The parent being made, with the journal it holds; nothing when it does not stand.
void RemoveParentBeingMade(const InstallLayout& layout);

// The journal, when there is one that reads whole; `error` when one stands that could not be read
// (opened, held meanwhile, or read), which is not the same as none: a run must not write over it.
struct JournalRead {
    std::optional<Journal> journal;
    std::uint32_t error = 0;
};
JournalRead ReadJournal(const InstallLayout& layout);

// The journal and a new copy of it being written.
void RemoveJournal(const InstallLayout& layout);
// Only a new copy being written when a run stopped.
void RemoveJournalBeingWritten(const InstallLayout& layout);

}  // namespace app
