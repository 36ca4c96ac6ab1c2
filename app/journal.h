// The install's journal: what a run is doing to the install folder, written before its first
// change there and at each stage after, so that the next run (installer or uninstaller) can finish
// or undo a run that was stopped (killed, crashed, cut off by a power failure).
//
// Stages, and what the next run does with each:
// - Staging: the payload's files are being written under temporary names; the install folder's
//   files are untouched. Undone: the temporary names go, then the folders the run made.
// - Committing: every file is written, checked and on the disk; files are taking their names, the
//   ones they replace moved aside. Finished: what is left takes its name.
// - Committed: every file has its name; the uninstall entry and the links may not be written yet.
//   Finished: the files moved aside go, the entry is written where it is missing.
// Once a commit has begun, the new version's files are all whole on the disk: finishing it
// is the way to one whole version that loses nothing.
//
// Paths are relative to the install folder and are refused when they could lead out of it (a
// journal is read back as the installer's own, but nothing in it may reach another folder).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

enum class JournalStage { Staging, Committing, Committed };

// One file of the commit: written under `staged`, taking `final`; the file that stood at `final`
// before the run is moved to `aside` (a name that is free when the journal is written; empty when
// nothing stood there).
struct JournalFile {
    std::string staged;
    std::string final;
    std::string aside;
    bool operator==(const JournalFile&) const = default;
};

struct Journal {
    JournalStage stage = JournalStage::Staging;
    bool madeParentFolder = false;   // the install folder's parent did not stand before the run
    bool madeInstallFolder = false;  // nor the install folder
    std::vector<std::string> madeFolders;  // folders below the install folder the run makes, parents first
    std::vector<std::string> folders;      // every folder of the payload, where its temporary names stand
    std::vector<JournalFile> files;        // from Committing on
    // What the uninstall entry says of the new version, for a run that finishes the commit.
    std::string version;
    std::string publisher;
    std::uint64_t payloadBytes = 0;
    bool operator==(const Journal&) const = default;
};

std::string FormatJournal(const Journal& journal);
// Nothing for a journal that is damaged, cut short, of another format, or names a path that could
// lead out of the install folder.
std::optional<Journal> ParseJournal(std::string_view text);

}  // namespace app
