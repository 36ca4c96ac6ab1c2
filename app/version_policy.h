// What an install does about the version already installed, as the uninstall entry's
// DisplayVersion records it: the same version again is a repair and an older one is upgraded, both
// by the whole install; over a newer one the install goes on only when the user (the question) or
// the switches (/DOWNGRADE with /S) allow it. Portable, so that the host tests check the rule.
#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace app {

class InstallView;

// A version as this program writes it: one or more decimal numbers separated by dots ("3.2.0").
bool IsVersion(std::string_view text);

// Two versions compared number by number ("3.10" is newer than "3.9"); a missing number counts as
// 0, so "3.2" and "3.2.0" are the same version. Both must be versions (IsVersion). Numbers of any
// length compare by their digits, so none overflows.
std::strong_ordering CompareVersions(std::string_view a, std::string_view b);

enum class VersionStep {
    Upgrade,    // nothing newer is installed: no entry, an older version, or one that recorded none
    Repair,     // the same version: the install runs whole again
    Downgrade,  // a newer version is installed
};

// `installed` is the entry's DisplayVersion, empty when the entry or the value is missing; one
// that is not a version (written by no build of this program) counts as unrecorded, hence older.
VersionStep StepOver(std::string_view installed, std::string_view running);

// The question asked before a downgrade (code page 1252).
std::string DowngradeQuestion(std::string_view installed, std::string_view running);

// Whether the install may go on over the installed version: always, but for a downgrade, which
// goes on only when the view answers Oui (a silent view answers as /DOWNGRADE says).
bool MayInstallOver(InstallView& view, std::string_view installed, std::string_view running);

}  // namespace app
