#include "shell/Raccourcis.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <knownfolders.h>

#include <algorithm>
#include <climits>
#include <memory>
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

// The shell's folder for `id` (its known folder) in the system ANSI code page; empty when the
// shell has none or its path has a character that code page lacks (a near letter would name
// another folder).
std::string KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR wide = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &wide);
    const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(wide, &CoTaskMemFree);
    if (FAILED(result) || wide == nullptr || *wide == L'\0') return {};
    BOOL lossy = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, nullptr, &lossy);
    if (length <= 1 || lossy) return {};
    std::string path(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, path.data(), length, nullptr, &lossy) != length ||
        lossy)
        return {};
    path.resize(static_cast<std::size_t>(length - 1));
    return path;
}

enum class Place { Desktop, StartMenu, Programs };

// Each place as the user's "Shell Folders" name it, and as the shell knows it for the user and
// for all users.
struct PlaceSource {
    const char* value;
    const KNOWNFOLDERID* ownFolder;
    const KNOWNFOLDERID* commonFolder;
};
// In the order of Place.
constexpr PlaceSource PlaceSources[] = {
    {DesktopValue, &FOLDERID_Desktop, &FOLDERID_PublicDesktop},
    {StartMenuValue, &FOLDERID_StartMenu, &FOLDERID_CommonStartMenu},
    {ProgramsValue, &FOLDERID_Programs, &FOLDERID_CommonPrograms},
};

// Where the links of one audience go. The desktop's user's folders come from the "Shell Folders"
// values, and from the shell's known folders where a value is missing or empty; all users' from
// the shell's common known folders alone (HKEY_CURRENT_USER is then the token's account's, not
// the desktop's).
class LinkPlaces {
public:
    LinkPlaces(LinkAudience audience, const RegistryIniFile& explorer) : audience_(audience), explorer_(explorer) {}

    // Raises RegistryError for a value that is not a string or cannot be read.
    std::string Folder(Place place) const {
        const PlaceSource& source = PlaceSources[static_cast<int>(place)];
        if (audience_ == LinkAudience::AllUsers) return KnownFolder(*source.commonFolder);
        const std::string folder = explorer_.ReadString(ShellFoldersSection, source.value);
        return folder.empty() ? KnownFolder(*source.ownFolder) : folder;
    }

private:
    LinkAudience audience_;
    const RegistryIniFile& explorer_;
};

// The Start Menu sub-folder to receive the link; empty when there is no Start Menu folder.
// A sub-folder below "programmes" means the Start Menu's Programs folder: when the Start Menu
// holds no "programmes" folder (every system since Windows Vista), the rest of the sub-folder
// goes below the Programs folder, where the shell lists programs. Otherwise, or when there is no
// usable Programs folder, the path stays as given.
std::string StartMenuLinkFolder(const LinkPlaces& places, const std::string& SubFolder) {
    const std::string startMenu = places.Folder(Place::StartMenu);
    if (startMenu.empty()) return {};
    const std::string givenFolder = startMenu + "\\" + SubFolder;

    const auto separator = SubFolder.find('\\');
    if (separator == std::string::npos || separator + 1 == SubFolder.size()) return givenFolder;
    const std::string firstLevel = SubFolder.substr(0, separator);
    if (!SameNameIgnoringCase(firstLevel, OldProgramsFolderName) || IsFolder(startMenu + "\\" + firstLevel))
        return givenFolder;

    std::string programs;
    try {
        programs = places.Folder(Place::Programs);
    } catch (const RegistryError&) {
        // This look-up only ever adds a link where none could be made: a "Programs" value that
        // cannot be read leaves things as they were, with nothing shown.
    }
    return programs.empty() ? givenFolder : programs + "\\" + SubFolder.substr(separator + 1);
}

}  // namespace

std::string MakeShortcut(std::string LinkName, std::string TargetPath, std::string Arguments, std::string WorkingFolder,
                         std::string LinkFolder, std::string StartMenuSubFolder, bool InStartMenu, bool OnDesktop,
                         LinkAudience Audience) {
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
    const LinkPlaces places(Audience, explorer);
    std::string folder = LinkFolder;
    if (folder.empty()) {
        if (OnDesktop) folder = places.Folder(Place::Desktop);
        // With both flags the Start Menu wins: the Desktop folder found above is replaced.
        if (InStartMenu) {
            folder = StartMenuLinkFolder(places, StartMenuSubFolder);
            // One level only, result ignored on purpose: an existing folder is fine, and a
            // missing parent means the save below fails and no link is made.
            if (!folder.empty()) (void)CreateDirectoryA(folder.c_str(), nullptr);
        }
    }

    // No folder (neither the registry nor the shell names one, or no destination asked for): make
    // no link rather than one in the root of the current drive.
    if (folder.empty()) return {};

    const std::string linkPath = folder + "\\" + LinkName + LinkExtension;
    const std::wstring widePath = AnsiToWide(linkPath);
    if (widePath.empty()) return {};
    // A link that cannot be saved is simply not there.
    if (FAILED(linkFile->Save(widePath.c_str(), FALSE))) return {};
    return linkPath;
}

}  // namespace shell
