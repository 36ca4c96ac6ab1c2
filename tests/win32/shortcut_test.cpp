// MakeShortcut against the real shell link object and registry functions, with the current
// user's "Shell Folders" redirected to a scratch key and the Desktop and Start Menu folders in
// temporary folders. Links are read back by loading them through the shell link object.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>

#include "app/texts.h"
#include "shell/Raccourcis.h"
#include "shell/com_errors.h"
#include "shell/com_object.h"
#include "shell/registry_ini.h"
#include "tests/win32/shell_test_support.h"

namespace {

using namespace shell_testing;

constexpr char ShellFolders[] = "Software\\MicroSoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// Where the shell's known folders of the current user come from (SHGetKnownFolderPath reads them).
constexpr char UserShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr char Target[] = "C:\\program files\\zub\\zub.exe";
constexpr char TargetFolder[] = "C:\\program files\\zub\\";
static_assert(std::string_view(Target) == app::texts::ShortcutTarget);
static_assert(std::string_view(TargetFolder) == app::texts::ShortcutWorkingFolder);

class MakeShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(com.Initialised());
        ASSERT_TRUE(registry.ready());
        // Without the redirect the calls below would read, and write links into, the real
        // user's folders.
        ASSERT_TRUE(redirect.active()) << "HKEY_CURRENT_USER could not be mapped onto a scratch key";
        ASSERT_FALSE(desktop.path().empty());
        ASSERT_FALSE(startMenu.path().empty());
        ASSERT_FALSE(programs.path().empty());
        registry.SetString(ShellFolders, "Desktop", desktop.path());
        registry.SetString(ShellFolders, "Start Menu", startMenu.path());
        // A folder of its own, not below the Start Menu's, so that a link there can only have
        // come from this value.
        registry.SetString(ShellFolders, "Programs", programs.path());
        // The shell's known folders are the same folders, as on a system where nothing is amiss:
        // the shell rewrites the "Shell Folders" values from these whenever it looks one up.
        SetKnownFolders(desktop.path(), startMenu.path(), programs.path());
        ASSERT_FALSE(knownDesktop.path().empty());
        ASSERT_FALSE(knownStartMenu.path().empty());
        ASSERT_FALSE(knownPrograms.path().empty());
    }

    // Where the shell's known folders of the current user are.
    void SetKnownFolders(const std::string& Desktop, const std::string& StartMenu, const std::string& Programs) const {
        registry.SetString(UserShellFolders, "Desktop", Desktop);
        registry.SetString(UserShellFolders, "Start Menu", StartMenu);
        registry.SetString(UserShellFolders, "Programs", Programs);
    }

    std::string DesktopLink() const { return desktop.path() + "\\" + linkName + ".lnk"; }
    std::string StartMenuFolder() const { return startMenu.path() + "\\programmes\\ZUB"; }
    std::string StartMenuLink() const { return StartMenuFolder() + "\\" + linkName + ".lnk"; }
    std::string ProgramsFolder() const { return programs.path() + "\\ZUB"; }
    std::string ProgramsLink() const { return ProgramsFolder() + "\\" + linkName + ".lnk"; }
    void CreateProgrammes() const {
        ASSERT_TRUE(CreateDirectoryA((startMenu.path() + "\\programmes").c_str(), nullptr));
    }

    // The installer's two calls, with this test's link name.
    void MakeStartMenuLink() const {
        shell::MakeShortcut(linkName, Target, "", TargetFolder, "", app::texts::StartMenuSubFolder, true, false);
    }
    void MakeDesktopLink() const { shell::MakeShortcut(linkName, Target, "", TargetFolder, "", "", false, true); }

    static void ExpectLink(const std::string& path, const std::string& arguments = "") {
        const auto link = LoadLink(path);
        ASSERT_TRUE(link.has_value()) << path;
        EXPECT_PRED2(SamePath, link->Target, Target);
        EXPECT_EQ(link->WorkingFolder, TargetFolder);
        EXPECT_EQ(link->Arguments, arguments);
    }

    ComApartment com;
    ScratchKey registry;
    CurrentUserRedirect redirect{registry};
    TempFolder desktop;
    TempFolder startMenu;
    TempFolder programs;
    // Known folders of their own, for the cases where they differ from the "Shell Folders" values,
    // so that a link there can only have come from the known folder.
    TempFolder knownDesktop;
    TempFolder knownStartMenu;
    TempFolder knownPrograms;
    // Unique, so that a link found in a shared place (the drive root) can only be this run's.
    const std::string linkName = "ZUB test " + std::to_string(GetCurrentProcessId());
};

TEST_F(MakeShortcutTest, DesktopLinkCarriesTargetWorkingFolderAndArguments) {
    MakeDesktopLink();
    ExpectLink(DesktopLink());

    shell::MakeShortcut(linkName, Target, "/x \"a b\"", TargetFolder, "", "", false, true);
    ExpectLink(DesktopLink(), "/x \"a b\"");
    EXPECT_FALSE(FolderExists(startMenu.path() + "\\programmes"));
}

// The installer's Start Menu call asks for "programmes\ZUB". Where the Start Menu holds a
// "programmes" folder (old French systems) the link goes there; elsewhere "ZUB" is made below
// the folder the "Programs" value names. Either way one level at most is created, and nothing is
// reported when no link can be made.
TEST_F(MakeShortcutTest, StartMenuLinkGoesToProgrammesOrElseToPrograms) {
    enum class Arrange {
        Nothing,
        Programmes,
        ProgrammesZubExists,
        ProgramsZubExists,
        ProgramsMissing,
        ProgramsNotString,
        ProgramsGone,
    };
    enum class Expect { InProgrammes, InPrograms, InKnownPrograms, None };
    struct Case {
        const char* name;
        Arrange arrange;
        Expect expect;
    };
    const Case cases[] = {
        {"\"programmes\" exists", Arrange::Programmes, Expect::InProgrammes},
        {"\"programmes\\ZUB\" already there", Arrange::ProgrammesZubExists, Expect::InProgrammes},
        {"no \"programmes\"", Arrange::Nothing, Expect::InPrograms},
        {"no \"programmes\", Programs\\ZUB already there", Arrange::ProgramsZubExists, Expect::InPrograms},
        {"no \"programmes\", no Programs value", Arrange::ProgramsMissing, Expect::InKnownPrograms},
        {"no \"programmes\", Programs value not a string", Arrange::ProgramsNotString, Expect::None},
        {"no \"programmes\", Programs folder missing", Arrange::ProgramsGone, Expect::None},
    };
    const std::string programmes = startMenu.path() + "\\programmes";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registry.SetString(ShellFolders, "Programs", programs.path());
        std::string missingPrograms;
        switch (c.arrange) {
        case Arrange::Nothing: break;
        case Arrange::Programmes: CreateProgrammes(); break;
        case Arrange::ProgrammesZubExists:
            CreateProgrammes();
            ASSERT_TRUE(CreateDirectoryA(StartMenuFolder().c_str(), nullptr));
            break;
        case Arrange::ProgramsZubExists: ASSERT_TRUE(CreateDirectoryA(ProgramsFolder().c_str(), nullptr)); break;
        case Arrange::ProgramsMissing:
            SetKnownFolders(desktop.path(), startMenu.path(), knownPrograms.path());
            registry.DeleteValue(ShellFolders, "Programs");
            break;
        case Arrange::ProgramsNotString: {
            const DWORD number = 1;
            registry.SetValue(ShellFolders, "Programs", REG_DWORD, &number, sizeof number);
            break;
        }
        case Arrange::ProgramsGone:
            missingPrograms = programs.path() + "\\missing";
            registry.SetString(ShellFolders, "Programs", missingPrograms);
            break;
        }

        EXPECT_NO_THROW(MakeStartMenuLink());
        switch (c.expect) {
        case Expect::InProgrammes:
            ExpectLink(StartMenuLink());
            EXPECT_FALSE(FolderExists(ProgramsFolder()));
            break;
        case Expect::InPrograms:
            ExpectLink(ProgramsLink());
            EXPECT_FALSE(FolderExists(programmes));
            break;
        case Expect::InKnownPrograms:
            ExpectLink(knownPrograms.path() + "\\ZUB\\" + linkName + ".lnk");
            EXPECT_FALSE(FolderExists(ProgramsFolder()));
            EXPECT_FALSE(FolderExists(programmes));
            break;
        case Expect::None:
            EXPECT_FALSE(FolderExists(programmes));
            EXPECT_FALSE(FolderExists(ProgramsFolder()));
            break;
        }
        if (!missingPrograms.empty()) {
            EXPECT_FALSE(FolderExists(missingPrograms));
        }
        EXPECT_FALSE(FileExists(DesktopLink()));

        DeleteFileA(StartMenuLink().c_str());
        RemoveDirectoryA(StartMenuFolder().c_str());
        RemoveDirectoryA(programmes.c_str());
        DeleteFileA(ProgramsLink().c_str());
        RemoveDirectoryA(ProgramsFolder().c_str());
        DeleteFileA((knownPrograms.path() + "\\ZUB\\" + linkName + ".lnk").c_str());
        RemoveDirectoryA((knownPrograms.path() + "\\ZUB").c_str());
        SetKnownFolders(desktop.path(), startMenu.path(), programs.path());
    }
}

// Only a first level named "programmes" stands for the Programs folder: another missing parent
// still means no folder and no link.
TEST_F(MakeShortcutTest, OtherStartMenuSubFoldersAreNotRedirected) {
    EXPECT_NO_THROW(shell::MakeShortcut(linkName, Target, "", TargetFolder, "", "Outils\\ZUB", true, false));
    EXPECT_FALSE(FolderExists(startMenu.path() + "\\Outils"));
    EXPECT_FALSE(FolderExists(programs.path() + "\\ZUB"));
    EXPECT_FALSE(FileExists(programs.path() + "\\" + linkName + ".lnk"));
}

TEST_F(MakeShortcutTest, ExistingFileIsReplaced) {
    ASSERT_TRUE(WriteFileBytes(DesktopLink(), "not a link at all"));
    MakeDesktopLink();
    ExpectLink(DesktopLink());
}

TEST_F(MakeShortcutTest, BothFlagsMakeOneLinkInTheStartMenu) {
    CreateProgrammes();
    shell::MakeShortcut(linkName, Target, "", TargetFolder, "", app::texts::StartMenuSubFolder, true, true);
    ExpectLink(StartMenuLink());
    EXPECT_FALSE(FileExists(DesktopLink()));
}

TEST_F(MakeShortcutTest, GivenLinkFolderIsUsedAsItIs) {
    TempFolder elsewhere;
    ASSERT_FALSE(elsewhere.path().empty());
    CreateProgrammes();
    shell::MakeShortcut(linkName, Target, "", TargetFolder, elsewhere.path(), app::texts::StartMenuSubFolder, true,
                        true);
    ExpectLink(elsewhere.path() + "\\" + linkName + ".lnk");
    EXPECT_FALSE(FolderExists(StartMenuFolder()));
    EXPECT_FALSE(FileExists(DesktopLink()));

    // No "Shell Folders" value is read then: values that would raise change nothing.
    const DWORD number = 1;
    registry.SetValue(ShellFolders, "Desktop", REG_DWORD, &number, sizeof number);
    registry.SetValue(ShellFolders, "Start Menu", REG_DWORD, &number, sizeof number);
    EXPECT_NO_THROW(shell::MakeShortcut(linkName, Target, "", TargetFolder, elsewhere.path(),
                                        app::texts::StartMenuSubFolder, true, true));
}

TEST_F(MakeShortcutTest, EmptyWorkingFolderBecomesTheTargetsFolder) {
    struct Case {
        const char* target;
        const char* workingFolder;
    };
    const Case cases[] = {
        {Target, TargetFolder},  // with its final backslash
        {"C:zub.exe", "C:"},     // a drive-relative target: up to the colon
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        shell::MakeShortcut(linkName, c.target, "", "", "", "", false, true);
        const auto link = LoadLink(DesktopLink());
        ASSERT_TRUE(link.has_value());
        EXPECT_EQ(link->WorkingFolder, c.workingFolder);
    }
}

TEST_F(MakeShortcutTest, ShellFolderOfAnotherTypeRaisesTheRegistryError) {
    struct Case {
        const char* value;
        bool inStartMenu;
        bool onDesktop;
        const char* message;
    };
    const Case cases[] = {
        {"Desktop", false, true,
         "Type de donn\xE9"
         "es incorrect pour 'Desktop'"},
        {"Start Menu", true, false,
         "Type de donn\xE9"
         "es incorrect pour 'Start Menu'"},
    };
    CreateProgrammes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const DWORD number = 1;
        registry.SetValue(ShellFolders, c.value, REG_DWORD, &number, sizeof number);
        try {
            shell::MakeShortcut(linkName, Target, "", TargetFolder, "", app::texts::StartMenuSubFolder, c.inStartMenu,
                                c.onDesktop);
            ADD_FAILURE() << "no exception";
        } catch (const shell::RegistryError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_FALSE(FileExists(DesktopLink()));
        EXPECT_FALSE(FolderExists(StartMenuFolder()));
        registry.SetString(ShellFolders, c.value, c.inStartMenu ? startMenu.path() : desktop.path());
    }
}

// A "Shell Folders" value that is missing or empty: the folder is the shell's known folder, not
// the root of the current drive (where an empty folder would otherwise put the link).
TEST_F(MakeShortcutTest, MissingShellFolderIsTheKnownFolder) {
    enum class Arrange { DeleteValue, EmptyValue, DeleteAllValues };
    enum class Expect { KnownDesktop, Programs };
    struct Case {
        const char* name;
        Arrange arrange;
        const char* value;
        bool inStartMenu;
        Expect expect;
    };
    // The known Start Menu holds no "programmes": its link goes below the Programs folder.
    const Case cases[] = {
        {"Desktop value missing", Arrange::DeleteValue, "Desktop", false, Expect::KnownDesktop},
        {"Desktop value empty", Arrange::EmptyValue, "Desktop", false, Expect::KnownDesktop},
        {"Start Menu value missing", Arrange::DeleteValue, "Start Menu", true, Expect::Programs},
        {"Start Menu value empty", Arrange::EmptyValue, "Start Menu", true, Expect::Programs},
        {"no value at all, Desktop link", Arrange::DeleteAllValues, "", false, Expect::KnownDesktop},
        {"no value at all, Start Menu link", Arrange::DeleteAllValues, "", true, Expect::Programs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registry.SetString(ShellFolders, "Desktop", desktop.path());
        registry.SetString(ShellFolders, "Start Menu", startMenu.path());
        registry.SetString(ShellFolders, "Programs", programs.path());
        SetKnownFolders(knownDesktop.path(), knownStartMenu.path(), programs.path());
        switch (c.arrange) {
        case Arrange::DeleteValue: registry.DeleteValue(ShellFolders, c.value); break;
        case Arrange::EmptyValue: registry.SetString(ShellFolders, c.value, ""); break;
        case Arrange::DeleteAllValues:
            for (const char* value : {"Desktop", "Start Menu", "Programs"}) registry.DeleteValue(ShellFolders, value);
            break;
        }
        std::string made;
        EXPECT_NO_THROW(made = shell::MakeShortcut(linkName, Target, "", TargetFolder, "",
                                                   app::texts::StartMenuSubFolder, c.inStartMenu, !c.inStartMenu));
        const std::string expected =
            c.expect == Expect::KnownDesktop ? knownDesktop.path() + "\\" + linkName + ".lnk" : ProgramsLink();
        EXPECT_PRED2(SamePath, made, expected);
        ExpectLink(expected);
        EXPECT_FALSE(FileExists("\\" + linkName + ".lnk"));
        DeleteFileA(("\\" + linkName + ".lnk").c_str());
        EXPECT_FALSE(FileExists(DesktopLink()));
        EXPECT_FALSE(FolderExists(knownStartMenu.path() + "\\programmes"));
        DeleteFileA(expected.c_str());
        RemoveDirectoryA(ProgramsFolder().c_str());
    }
    SetKnownFolders(desktop.path(), startMenu.path(), programs.path());
}

TEST_F(MakeShortcutTest, NeitherFlagMakesNoLink) {
    EXPECT_EQ(shell::MakeShortcut(linkName, Target, "", TargetFolder, "", "", false, false), "");
    const bool inRoot = FileExists("\\" + linkName + ".lnk");
    EXPECT_FALSE(inRoot);
    if (inRoot) DeleteFileA(("\\" + linkName + ".lnk").c_str());
}

// For all users, the links go to the machine's Desktop and to "ZUB" below its Start Menu's
// Programs folder, as the shell names them, whatever the token's own "Shell Folders" say: here
// values that would raise if they were read.
TEST_F(MakeShortcutTest, AllUsersLinksGoToTheCommonFolders) {
    char commonDesktop[MAX_PATH] = {};
    char commonPrograms[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, commonDesktop),
              S_OK);
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, commonPrograms), S_OK);
    const std::string desktopLink = std::string(commonDesktop) + "\\" + linkName + ".lnk";
    const std::string programsFolder = std::string(commonPrograms) + "\\ZUB";
    const std::string programsLink = programsFolder + "\\" + linkName + ".lnk";
    ASSERT_FALSE(FolderExists(programsFolder)) << "a folder ZUB stands in the common Programs folder";
    const DWORD number = 1;
    for (const char* value : {"Desktop", "Start Menu", "Programs"})
        registry.SetValue(ShellFolders, value, REG_DWORD, &number, sizeof number);

    std::string madeDesktop;
    std::string madeStartMenu;
    EXPECT_NO_THROW(madeDesktop = shell::MakeShortcut(linkName, Target, "", TargetFolder, "", "", false, true,
                                                      shell::LinkAudience::AllUsers));
    EXPECT_NO_THROW(madeStartMenu = shell::MakeShortcut(linkName, Target, "", TargetFolder, "",
                                                        app::texts::StartMenuSubFolder, true, false,
                                                        shell::LinkAudience::AllUsers));
    EXPECT_PRED2(SamePath, madeDesktop, desktopLink);
    EXPECT_PRED2(SamePath, madeStartMenu, programsLink);
    ExpectLink(desktopLink);
    ExpectLink(programsLink);
    for (const TempFolder* own : {&desktop, &startMenu, &programs, &knownDesktop, &knownStartMenu, &knownPrograms})
        EXPECT_FALSE(FileExists(own->path() + "\\" + linkName + ".lnk") || FolderExists(own->path() + "\\ZUB"))
            << own->path();

    DeleteFileA(desktopLink.c_str());
    DeleteFileA(programsLink.c_str());
    RemoveDirectoryA(programsFolder.c_str());
}

TEST_F(MakeShortcutTest, LinkObjectThatCannotBeCreatedRaisesTheOleError) {
    // A thread of its own, on which COM was never initialised.
    HRESULT code = S_OK;
    std::string message;
    bool otherException = false;
    std::thread worker([&] {
        try {
            shell::MakeShortcut(linkName, Target, "", TargetFolder, "", "", false, true);
        } catch (const shell::OleError& error) {
            code = error.code();
            message = error.what();
        } catch (...) {
            otherException = true;
        }
    });
    worker.join();
    EXPECT_FALSE(otherException);
    EXPECT_EQ(code, CO_E_NOTINITIALIZED);
    EXPECT_EQ(message, shell::OleErrorText(CO_E_NOTINITIALIZED));
    EXPECT_FALSE(FileExists(DesktopLink()));
}

TEST(OleErrorText, SystemTextWithoutFinalPeriodOrCodeInHex) {
    // ERROR_ACCESS_DENIED has a system text everywhere; the box adds its own period.
    const std::string known = shell::OleErrorText(HRESULT(ERROR_ACCESS_DENIED));
    ASSERT_FALSE(known.empty());
    EXPECT_EQ(known.find("Erreur OLE"), std::string::npos);
    EXPECT_EQ(std::string(".\r\n ").find(known.back()), std::string::npos) << known;

    // A customer-defined code that no system message table holds.
    EXPECT_EQ(shell::OleErrorText(static_cast<HRESULT>(0xA0001234u)), "Erreur OLE a0001234");
    // Always eight digits, leading zeros included.
    EXPECT_EQ(shell::OleErrorText(static_cast<HRESULT>(0x2000BEEFu)), "Erreur OLE 2000beef");
    EXPECT_EQ(shell::OleErrorText(static_cast<HRESULT>(0x0A00BEEFu)), "Erreur OLE 0a00beef");
}

// An object with no interface but IUnknown, counting its references.
class BareObject : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(id, IID_IUnknown)) return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    ULONG references = 1;
};

TEST(QueryInterfaceOrRaise, MissingInterfaceRaisesTheCastErrorAndHoldsNothing) {
    BareObject object;
    try {
        (void)shell::QueryInterfaceOrRaise<IPersistFile>(&object, IID_IPersistFile);
        ADD_FAILURE() << "no exception";
    } catch (const shell::InterfaceCastError& error) {
        EXPECT_STREQ(error.what(), "Interface non support\xE9"
                                   "e");
    }
    {
        const auto unknown = shell::QueryInterfaceOrRaise<IUnknown>(&object, IID_IUnknown);
        EXPECT_EQ(object.references, 2u);
    }
    EXPECT_EQ(object.references, 1u);
}

}  // namespace
