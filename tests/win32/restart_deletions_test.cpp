// The deletions a removal left for the next restart, taken out by a later install: the edit of the
// PendingFileRenameOperations list (what goes, what stays unit for unit, when the value goes),
// then the whole round trip on marks that MoveFileEx itself wrote.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/install_layout.h"
#include "app/restart_deletions.h"

namespace {

const std::wstring Uninstaller = L"C:\\Program files\\ZUB\\Brunelaque\\Desinstaller.exe";
const std::wstring Folder = L"C:\\Program files\\ZUB\\Brunelaque";
const std::wstring Parent = L"C:\\Program files\\ZUB";

// Names joined as the value holds them: each with its NUL, then the list's final NUL.
std::wstring List(std::initializer_list<std::wstring> names, bool finalNul = true) {
    std::wstring list;
    for (const std::wstring& name : names) list += name + L'\0';
    if (finalNul) list += L'\0';
    return list;
}

// All that is left of a list whose pairs are all gone.
const std::wstring FinalNul(1, L'\0');

std::wstring Nt(const std::wstring& path) { return L"\\??\\" + path; }

struct EditCase {
    const char* name;
    std::wstring data;
    std::wstring left;
    bool empty;
    std::vector<bool> cancelled;  // uninstaller, folder, parent
};

TEST(RestartDeletions, EditTakesOutOnlyTheDeletionsOfThePaths) {
    const std::wstring otherDeletion = Nt(L"C:\\Windows\\Temp\\old.dll");
    const std::wstring rename = Nt(L"C:\\Windows\\Temp\\new.dll");
    const std::wstring renamedTo = L"!" + Nt(L"C:\\Windows\\System32\\new.dll");
    const EditCase cases[] = {
        {"only the uninstaller's deletion", List({Nt(Uninstaller), L""}), FinalNul, true, {true, false, false}},
        {"the three, as the removal marks them", List({Nt(Uninstaller), L"", Nt(Folder), L"", Nt(Parent), L""}), FinalNul,
         true, {true, true, true}},
        {"another case and a final separator",
         List({L"\\??\\c:\\PROGRAM FILES\\zub\\brunelaque\\", L""}), FinalNul, true, {false, true, false}},
        {"other pairs stay in their order around ours",
         List({otherDeletion, L"", Nt(Uninstaller), L"", rename, renamedTo, Nt(Parent), L""}),
         List({otherDeletion, L"", rename, renamedTo}), false, {true, false, true}},
        {"a rename of the uninstaller is no deletion", List({Nt(Uninstaller), Nt(L"C:\\ailleurs.exe")}),
         List({Nt(Uninstaller), Nt(L"C:\\ailleurs.exe")}), false, {false, false, false}},
        {"longer names that begin with ours",
         List({Nt(Uninstaller + L".old"), L"", Nt(Parent + L"2"), L"", Nt(Folder + L"\\docs"), L""}),
         List({Nt(Uninstaller + L".old"), L"", Nt(Parent + L"2"), L"", Nt(Folder + L"\\docs"), L""}), false,
         {false, false, false}},
        {"a name without the NT prefix", List({Parent, L""}), List({Parent, L""}), false, {false, false, false}},
        {"no final NUL", List({Nt(Folder), L""}, false), L"", true, {false, true, false}},
        {"a name cut short after ours is kept as it is", List({Nt(Uninstaller), L""}, false) + L"\\??\\C:\\cut",
         L"\\??\\C:\\cut", false, {true, false, false}},
        {"an empty value", L"", L"", true, {false, false, false}},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        const app::EditedRenames edited = app::WithoutDeletionsOf(c.data, {Uninstaller, Folder, Parent});
        EXPECT_EQ(edited.data, c.left);
        EXPECT_EQ(edited.empty, c.empty);
        EXPECT_EQ(edited.cancelled, c.cancelled);
        EXPECT_EQ(edited.changed, edited.data != c.data);
    }
}

constexpr wchar_t SessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t Pending[] = L"PendingFileRenameOperations";

std::optional<std::wstring> PendingValue() {
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, SessionManager, Pending, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, SessionManager, Pending, RRF_RT_REG_MULTI_SZ, nullptr, value.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return value;
}

void SetPendingValue(const std::optional<std::wstring>& value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SessionManager, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    if (value) {
        RegSetValueExW(key, Pending, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(value->data()),
                       static_cast<DWORD>(value->size() * sizeof(wchar_t)));
    } else {
        RegDeleteValueW(key, Pending);
    }
    RegCloseKey(key);
}

// The machine's list as it was before the case, put back after it whatever the case did.
class RestartDeletionsRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = PendingValue();
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        layout_ = app::LayoutOf(std::string(temp) + "restart-deletions\\ZUB\\Brunelaque");
        // Marking a deletion needs the rights to write the Session Manager's key.
        if (!MoveFileExA((layout_.parent + "\\other.txt").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
            GTEST_SKIP() << "MoveFileEx cannot mark a deletion here (error " << GetLastError() << ")";
        SetPendingValue(saved_);
    }
    void TearDown() override { SetPendingValue(saved_); }

    void Mark(const std::string& path) { ASSERT_TRUE(MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)); }

    std::optional<std::wstring> saved_;
    app::InstallLayout layout_;
};

TEST_F(RestartDeletionsRoundTrip, TheRemovalsMarksGoAndTheValueIsAsBefore) {
    Mark(layout_.uninstaller);
    Mark(layout_.folder);
    Mark(layout_.parent);
    ASSERT_NE(PendingValue(), saved_);
    const app::CancelledDeletions cancelled = app::CancelRestartDeletions(layout_);
    EXPECT_EQ(cancelled.error, 0u);
    EXPECT_TRUE(cancelled.parentFolder);
    // Absent before the case, the value is gone again; present, it is as it was.
    EXPECT_EQ(PendingValue(), saved_);
}

TEST_F(RestartDeletionsRoundTrip, AnotherProgramsMarksStay) {
    Mark(layout_.parent + "\\other.txt");
    Mark(layout_.uninstaller);
    Mark(layout_.folder);
    ASSERT_TRUE(MoveFileExA((layout_.parent + "\\a.tmp").c_str(), (layout_.parent + "\\a.txt").c_str(),
                            MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    const std::optional<std::wstring> marked = PendingValue();
    ASSERT_TRUE(marked);
    const app::CancelledDeletions cancelled = app::CancelRestartDeletions(layout_);
    EXPECT_EQ(cancelled.error, 0u);
    EXPECT_FALSE(cancelled.parentFolder);
    // What is left is the list as MoveFileEx wrote it, without the pairs of the install's.
    std::wstring expected = *marked;
    for (const std::string& path : {layout_.uninstaller, layout_.folder}) {
        const std::wstring pair = L"\\??\\" + std::wstring(path.begin(), path.end()) + std::wstring(2, L'\0');
        const std::size_t at = expected.find(pair);
        ASSERT_NE(at, std::wstring::npos) << path << " is marked in another form";
        expected.erase(at, pair.size());
    }
    EXPECT_EQ(PendingValue(), expected);
}

}  // namespace
