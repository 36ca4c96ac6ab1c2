// The buttons' way to the desktop's shell, and the fallback to this process's ShellExecute when no
// desktop shell answers. The file started is a command script, named bare as LANCER names the host
// program (so it is found only in the folder given), that writes the folder it runs in and the
// value of a variable this process sets in its own environment: a program this process starts
// inherits it, one the desktop's shell starts has the shell's environment.
#include <windows.h>
#include <objbase.h>

#include <exdisp.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "shell/com_object.h"
#include "shell/desktop_shell.h"
#include "tests/win32/shell_test_support.h"

namespace {

using namespace shell_testing;

struct Handed {
    int calls = 0;
    std::string verb;
    std::string file;
    std::string folder;
};
Handed handed;

bool ShellThatTakesIt(const std::string& verb, const std::string& file, const std::string& folder) {
    handed = {handed.calls + 1, verb, file, folder};
    return true;
}

bool NoShellAnswers(const std::string& verb, const std::string& file, const std::string& folder) {
    handed = {handed.calls + 1, verb, file, folder};
    return false;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr char OriginVariable[] = "BRUNELAQUE_TEST_STARTED_BY";
constexpr char ThisProcessMark[] = "the test process";

struct Started {
    std::string folder;
    std::string origin;
};

class OpenAsDesktopUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(com.Initialised());
        ASSERT_FALSE(folder.path().empty());
        ASSERT_TRUE(WriteFileBytes(folder.path() + "\\" + Script,
                                   std::string("@cd > started.tmp\r\n@echo %") + OriginVariable +
                                       "%>> started.tmp\r\n@move started.tmp started.txt > nul\r\n"));
        ASSERT_TRUE(SetEnvironmentVariableA(OriginVariable, ThisProcessMark));
        handed = {};
    }
    void TearDown() override { SetEnvironmentVariableA(OriginVariable, nullptr); }

    std::string Marker() const { return folder.path() + "\\started.txt"; }
    // The script's two lines, once it has written them.
    Started WhatStarted() const {
        std::istringstream lines(ReadAll(Marker()));
        Started started;
        std::getline(lines, started.folder);
        std::getline(lines, started.origin);
        for (std::string* line : {&started.folder, &started.origin})
            while (!line->empty() && (line->back() == '\r' || line->back() == ' ')) line->pop_back();
        return started;
    }
    bool MarkerWritten(DWORD waitMilliseconds) const {
        for (DWORD waited = 0; waited < waitMilliseconds; waited += 50) {
            if (!ReadAll(Marker()).empty()) return true;
            Sleep(50);
        }
        return false;
    }

    static constexpr char Script[] = "started.cmd";
    ComApartment com;
    TempFolder folder;
};

TEST_F(OpenAsDesktopUserTest, NoDesktopShellStartsItFromThisProcessInTheFolderGiven) {
    EXPECT_EQ(shell::OpenAsDesktopUser(nullptr, "open", Script, folder.path(), NoShellAnswers),
              shell::StartedBy::ThisProcess);
    EXPECT_EQ(handed.calls, 1);
    EXPECT_EQ(handed.verb, "open");
    EXPECT_EQ(handed.file, Script);
    EXPECT_EQ(handed.folder, folder.path());
    ASSERT_TRUE(MarkerWritten(20000)) << "the script did not run";
    const Started started = WhatStarted();
    EXPECT_PRED2(SamePath, started.folder, folder.path());
    EXPECT_EQ(started.origin, ThisProcessMark);
}

TEST_F(OpenAsDesktopUserTest, DesktopShellThatTakesItIsTheOnlyWay) {
    EXPECT_EQ(shell::OpenAsDesktopUser(nullptr, "open", Script, folder.path(), ShellThatTakesIt),
              shell::StartedBy::DesktopShell);
    EXPECT_EQ(handed.calls, 1);
    EXPECT_EQ(handed.file, Script);
    EXPECT_EQ(handed.folder, folder.path());
    // This process started nothing (the fake shell did not either).
    EXPECT_FALSE(MarkerWritten(1500));
}

// The real way, where a desktop shell answers (Explorer on Windows; Wine's desktop process offers
// the same objects): the script runs in the folder given, started by the shell's process, not
// by this one.
TEST_F(OpenAsDesktopUserTest, RealWayStartsItFromTheDesktopShellsProcess) {
    {
        shell::ComPtr<IShellWindows> windows;
        if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                    windows.PutVoid())))
            GTEST_SKIP() << "no desktop shell offers its windows here";
    }
    EXPECT_EQ(shell::OpenAsDesktopUser(nullptr, "open", Script, folder.path()), shell::StartedBy::DesktopShell);
    ASSERT_TRUE(MarkerWritten(20000)) << "the script did not run";
    const Started started = WhatStarted();
    EXPECT_PRED2(SamePath, started.folder, folder.path());
    EXPECT_NE(started.origin, ThisProcessMark) << "started by this process";
}

}  // namespace
