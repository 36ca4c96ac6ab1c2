#include "app/version_policy.h"

#include "app/install_sequence.h"
#include "app/texts.h"

namespace app {
namespace {

// The version's next number from `at`, leading zeros dropped ("007" is 7); `at` is left past the
// dot that ends it. Past the end, 0.
std::string_view NextNumber(std::string_view version, std::size_t& at) {
    if (at >= version.size()) return {};
    std::size_t end = version.find('.', at);
    if (end == std::string_view::npos) end = version.size();
    std::string_view number = version.substr(at, end - at);
    at = end + 1;
    while (!number.empty() && number.front() == '0') number.remove_prefix(1);
    return number;
}

}  // namespace

bool IsVersion(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    char previous = '.';
    for (const char c : text) {
        if (c == '.' && previous == '.') return false;
        if (c != '.' && (c < '0' || c > '9')) return false;
        previous = c;
    }
    return true;
}

std::strong_ordering CompareVersions(std::string_view a, std::string_view b) {
    std::size_t atA = 0;
    std::size_t atB = 0;
    while (atA < a.size() || atB < b.size()) {
        const std::string_view numberA = NextNumber(a, atA);
        const std::string_view numberB = NextNumber(b, atB);
        // Without leading zeros, the longer number is the larger; of two as long, the first digit
        // that differs decides.
        if (numberA.size() != numberB.size()) return numberA.size() <=> numberB.size();
        if (const auto order = numberA.compare(numberB); order != 0) return order <=> 0;
    }
    return std::strong_ordering::equal;
}

VersionStep StepOver(std::string_view installed, std::string_view running) {
    if (!IsVersion(installed)) return VersionStep::Upgrade;
    const std::strong_ordering order = CompareVersions(installed, running);
    if (order < 0) return VersionStep::Upgrade;
    return order == 0 ? VersionStep::Repair : VersionStep::Downgrade;
}

std::string DowngradeQuestion(std::string_view installed, std::string_view running) {
    return texts::DowngradeBefore + std::string(installed) + texts::DowngradeMiddle + std::string(running) +
           texts::DowngradeAfter;
}

bool MayInstallOver(InstallView& view, std::string_view installed, std::string_view running) {
    if (StepOver(installed, running) != VersionStep::Downgrade) return true;
    return view.AskDowngrade(DowngradeQuestion(installed, running));
}

}  // namespace app
