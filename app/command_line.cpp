/*
 * Sorts the arguments in one pass into flags, the index of a log request and a list of unknown
 * ones, leaving it to the caller to act on them.
 */
#include "app/command_line.h"

#include <algorithm>
#include <string_view>

namespace app {
namespace {

bool SameSwitch(std::string_view argument, std::string_view name) {
    // Only A to Z are folded, so the match does not depend on the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(argument, name, [&](char a, char b) { return lower(a) == lower(b); });
}

// "/LOG" alone, or "/LOG=" with a path after it.
bool AsksForLog(std::string_view argument) {
    if (SameSwitch(argument, "/LOG")) return true;
    // Strictly longer than 5 characters: "/log=a" passes, while "/LOG=" alone fails here and ends
    // up among the unknown switches.
    return argument.size() > LogPathStart && SameSwitch(argument.substr(0, LogPathStart), "/LOG=");
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (SameSwitch(argument, "/S")) {
            options.silent = true;
        } else if (SameSwitch(argument, "/uninstall")) {
            options.uninstall = true;
        } else if (SameSwitch(argument, "/DOWNGRADE")) {
            options.downgrade = true;
        } else if (AsksForLog(argument)) {
            options.logArgument = i;
        } else {
            options.unknown.push_back(argument);
        }
    }
    return options;
}

}  // namespace app
