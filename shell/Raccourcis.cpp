#include "shell/Raccourcis.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <climits>
#include <string_view>

#include "shell/com_object.h"
#include "shell/registry_ini.h"

namespace shell {

namespace {

constexpr char ExplorerKey[] = "Software\\MicroSoft\\Windows\\CurrentVersion\\Explorer";
constexpr char ShellFoldersSection[] = "Shell Folders";
constexpr char DesktopValue[] = "Desktop";
constexpr char StartMenuValue[] = "Start Menu";
constexpr char ProgramsValue[] = "Programs";
// The Start Menu's Programs folder went by this French name on disk until Windows Vista; since
// then it is "Programs" in every language (the French name is only displayed), in Wine's
// prefixes too.
constexpr char OldProgramsFolderName[] = "programmes";
constexpr char LinkExtension[] = ".lnk";

// Everything up to and including the last "\" or ":"; empty when the path has neither.
std::string FolderPart(const std::string& path) {
    const auto end = path.find_last_of("\\:");
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

// IPersistFile takes UTF-16; our paths are in the system ANSI code page. Empty on failure.
std::wstring AnsiToWide(const std::string& text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int textLength = static_cast<int>(text.size());
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, text.data(), textLength, nullptr, 0);
    if (wideLength <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, text.data(), textLength, wide.data(), wideLength) != wideLength) return {};
    return wide;
}

bool IsFolder(const std::string& Path) {
    const DWORD attributes = GetFileAttributesA(Path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ASCII letters only: enough for the folder name compared here.
bool SameNameIgnoringCase(std::string_view A, std::string_view B) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(A, B, [&](char a, char b) { return lower(a) == lower(b); });
}

// The Start Menu sub-folder to receive the link; empty when the registry names no Start Menu.
// A sub-folder below "programmes" means the Start Menu's Programs folder: when the Start Menu
// holds no "programmes" folder (every system since Windows Vista), the rest of the sub-folder
// goes below the folder that the "Programs" value names, where the shell lists programs.
// Otherwise, or when that value is missing or unusable, the path stays as given.
std::string StartMenuLinkFolder(const RegistryIniFile& Explorer, const std::string& SubFolder) {
    const std::string startMenu = Explorer.ReadString(ShellFoldersSection, StartMenuValue);
    if (startMenu.empty()) return {};
    const std::string givenFolder = startMenu + "\\" + SubFolder;

    const auto separator = SubFolder.find('\\');
    if (separator == std::string::npos || separator + 1 == SubFolder.size()) return givenFolder;
    const std::string firstLevel = SubFolder.substr(0, separator);
    if (!SameNameIgnoringCase(firstLevel, OldProgramsFolderName) || IsFolder(startMenu + "\\" + firstLevel))
        return givenFolder;

    std::string programs;
    try {
        programs = Explorer.ReadString(ShellFoldersSection, ProgramsValue);
    } catch (const RegistryError&) {
        // This look-up only ever adds a link where none could be made: a "Programs" value that
        // cannot be read leaves things as they were, with nothing shown.
    }
    return programs.empty() ? givenFolder : programs + "\\" + SubFolder.substr(separator + 1);
}

}  // namespace

std::string MakeShortcut(std::string LinkName, std::string TargetPath, std::string Arguments, std::string WorkingFolder,
                         std::string LinkFolder, std::string StartMenuSubFolder, bool InStartMenu, bool OnDesktop) {
    const ComPtr<IUnknown> linkObject = CreateComObject(CLSID_ShellLink, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER);
    const ComPtr<IShellLinkA> link = QueryInterfaceOrRaise<IShellLinkA>(linkObject.get(), IID_IShellLinkA);
    const ComPtr<IPersistFile> linkFile = QueryInterfaceOrRaise<IPersistFile>(linkObject.get(), IID_IPersistFile);

    // The setters' results are ignored on purpose: the target need not exist (the link is written
    // all the same); whether the link was saved is what the caller learns.
    (void)link->SetArguments(Arguments.c_str());
    (void)link->SetPath(TargetPath.c_str());
    if (WorkingFolder.empty()) WorkingFolder = FolderPart(TargetPath);
    (void)link->SetWorkingDirectory(WorkingFolder.c_str());

    const RegistryIniFile explorer(HKEY_CURRENT_USER, ExplorerKey);
    std::string folder = LinkFolder;
    if (folder.empty()) {
        if (OnDesktop) folder = explorer.ReadString(ShellFoldersSection, DesktopValue);
        // With both flags the Start Menu wins: the Desktop value read above is replaced.
        if (InStartMenu) {
            folder = StartMenuLinkFolder(explorer, StartMenuSubFolder);
            // One level only, result ignored on purpose: an existing folder is fine, and a
            // missing parent means the save below fails and no link is made.
            if (!folder.empty()) (void)CreateDirectoryA(folder.c_str(), nullptr);
        }
    }

    // No folder (no registry value, or no destination asked for): make no link rather than one
    // in the root of the current drive.
    if (folder.empty()) return {};

    const std::string linkPath = folder + "\\" + LinkName + LinkExtension;
    const std::wstring widePath = AnsiToWide(linkPath);
    if (widePath.empty()) return {};
    // A link that cannot be saved is simply not there.
    if (FAILED(linkFile->Save(widePath.c_str(), FALSE))) return {};
    return linkPath;
}

}  // namespace shell
