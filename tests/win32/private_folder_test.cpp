// The temporary archive's private folder: its access list read back, names that exist never
// reused (a planted folder, file or hard link keeps its contents), the archive held against
// writers and deleters until it is removed with its folder, read only where its name still leads
// to it, and a base path the ANSI calls can name whatever letters the user's folder has.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/win32/private_folder.h"

namespace {

std::string ReadAll(const std::string& path) {
    platform::FileOwner file;
    if (platform::OpenForReading(path.c_str(), file.get()) != 0) return "<none>";
    char buffer[256];
    std::uint32_t got = 0;
    platform::ReadFile(file.get(), buffer, sizeof buffer, got);
    return std::string(buffer, got);
}

void WriteAll(const std::string& path, const std::string& bytes) {
    platform::FileOwner file;
    ASSERT_EQ(platform::CreateForWriting(path.c_str(), file.get()), 0u) << path;
    std::uint32_t written = 0;
    ASSERT_EQ(platform::WriteFile(file.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()), written), 0u);
}

class PrivateFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
        base_ = std::string(temp) + "private_test_" + std::to_string(GetCurrentProcessId()) + "\\";
        ASSERT_TRUE(CreateDirectoryA(base_.c_str(), nullptr));
    }
    void TearDown() override {
        for (const char* name : {"N0\\Zip.dat", "N3\\Zip.dat", "N1", "N2", "outside.txt"})
            DeleteFileA((base_ + name).c_str());
        for (const char* name : {"N0", "N2", "N3"}) RemoveDirectoryA((base_ + name).c_str());
        RemoveDirectoryW((Wide(base_) + L"\x418\x432\x430\x43D").c_str());
        RemoveDirectoryA(base_.c_str());
    }
    static std::wstring Wide(const std::string& ansi) { return std::wstring(ansi.begin(), ansi.end()); }

    // Names N0, N1, N2... in turn, as a random source that happens to draw taken names first.
    std::function<std::string()> Names() {
        auto next = std::make_shared<int>(0);
        return [next] {
            std::string name(1, 'N');
            name += std::to_string((*next)++);
            return name;
        };
    }

    std::string base_;
};

PSID WellKnown(WELL_KNOWN_SID_TYPE type, std::vector<char>& storage) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    storage.resize(size);
    return CreateWellKnownSid(type, nullptr, storage.data(), &size) ? storage.data() : nullptr;
}

// The DACL of a descriptor: protected (nothing inherited from the parent), Administrators and
// SYSTEM with full control, the launching user with read and execute only when elevated.
void CheckPrivateDacl(PSECURITY_DESCRIPTOR descriptor) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "inheritance from the parent is not blocked";
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl != nullptr);

    std::vector<char> adminsStorage, systemStorage;
    const PSID admins = WellKnown(WinBuiltinAdministratorsSid, adminsStorage);
    const PSID system = WellKnown(WinLocalSystemSid, systemStorage);
    PSID user = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidA(platform::CurrentUserSid().c_str(), &user));
    const std::unique_ptr<void, decltype(&LocalFree)> userOwner(user, LocalFree);
    constexpr DWORD WriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                  FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    const bool elevated = platform::ProcessIsElevated();
    bool sawAdmins = false, sawSystem = false, sawUser = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (EqualSid(sid, admins)) {
            sawAdmins = (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
        } else if (EqualSid(sid, system)) {
            sawSystem = (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
        } else if (EqualSid(sid, user)) {
            sawUser = true;
            EXPECT_EQ(allowed->Mask & (FILE_GENERIC_READ | FILE_GENERIC_EXECUTE),
                      FILE_GENERIC_READ | FILE_GENERIC_EXECUTE);
            if (elevated) {
                EXPECT_EQ(allowed->Mask & WriteRights, 0u) << "the user may write";
            }
        } else {
            ADD_FAILURE() << "an entry for another account";
        }
    }
    EXPECT_TRUE(sawAdmins && sawSystem && sawUser);
    EXPECT_EQ(dacl->AceCount, 3u);
}

bool UnderWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

// The descriptor the folder is made with.
TEST(PrivateFolderDescriptor, GrantsWriteOnlyToAdministratorsAndSystem) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::string sddl = platform::PrivateFolderSddl(platform::CurrentUserSid(), platform::ProcessIsElevated());
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
    const std::unique_ptr<void, decltype(&LocalFree)> owner(descriptor, LocalFree);
    CheckPrivateDacl(descriptor);
}

// The folder's own descriptor, read back. Wine 8.0 keeps none: it answers with one made from the
// Unix permissions, so only Windows can show it.
TEST_F(PrivateFolderTest, FolderKeepsItsAccessList) {
    platform::TemporaryArchiveWriter archive;
    ASSERT_EQ(archive.WriteBelow({base_}, Names(), "Zip.dat", "PK", 2), 0u);
    DWORD needed = 0;
    GetFileSecurityA(archive.Folder().c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    ASSERT_GT(needed, 0u);
    std::vector<char> descriptor(needed);
    ASSERT_TRUE(
        GetFileSecurityA(archive.Folder().c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor.data(), &control, &revision));
    if (UnderWine() && !(control & SE_DACL_PROTECTED)) GTEST_SKIP() << "Wine keeps no security descriptor for files";
    CheckPrivateDacl(descriptor.data());
}

TEST_F(PrivateFolderTest, NamesThatExistAreNeverUsed) {
    // N0: a folder holding a Zip.dat of someone else's; N1: a hard link to a file outside;
    // N2 is the first free name.
    ASSERT_TRUE(CreateDirectoryA((base_ + "N0").c_str(), nullptr));
    WriteAll(base_ + "N0\\Zip.dat", "planted");
    WriteAll(base_ + "outside.txt", "target");
    ASSERT_TRUE(CreateHardLinkA((base_ + "N1").c_str(), (base_ + "outside.txt").c_str(), nullptr));

    {
        platform::TemporaryArchiveWriter archive;
        ASSERT_EQ(archive.WriteBelow({base_}, Names(), "Zip.dat", "PK\x03\x04", 4), 0u);
        EXPECT_EQ(archive.Folder(), base_ + "N2");
        EXPECT_EQ(ReadAll(archive.Path()), std::string("PK\x03\x04", 4));
    }
    EXPECT_EQ(ReadAll(base_ + "N0\\Zip.dat"), "planted");
    EXPECT_EQ(ReadAll(base_ + "outside.txt"), "target");
    EXPECT_EQ(ReadAll(base_ + "N1"), "target");
    EXPECT_EQ(GetFileAttributesA((base_ + "N2").c_str()), INVALID_FILE_ATTRIBUTES) << "the folder was left behind";
}

// What another program can try on the held archive (any share mode, so that only the holder's
// refuses), while the extraction's own reads go through; the wider sharing of those reads is the
// archive's alone.
TEST_F(PrivateFolderTest, PinnedAgainstWritersAndDeletersThenRemoved) {
    std::string folder, path;
    {
        platform::TemporaryArchiveWriter archive;
        ASSERT_EQ(archive.WriteBelow({base_}, Names(), "Zip.dat", "archive", 7), 0u);
        folder = archive.Folder();
        path = archive.Path();

        constexpr DWORD AnyShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        for (const DWORD access : {DWORD{GENERIC_WRITE}, DWORD{FILE_APPEND_DATA}, DWORD{DELETE}}) {
            const HANDLE other = CreateFileA(path.c_str(), access, AnyShare, nullptr, OPEN_EXISTING, 0, nullptr);
            EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "another program opened the archive with access " << access;
            if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
        }
        EXPECT_FALSE(DeleteFileA(path.c_str())) << "another program could delete the archive";
        EXPECT_FALSE(MoveFileA(path.c_str(), (base_ + "N3").c_str())) << "another program could move the archive";
        EXPECT_EQ(ReadAll(path), "archive");
        EXPECT_FALSE(archive.ReplacedUnderItsName());

        // Any other file the engine reads is still opened sharing reading only.
        WriteAll(base_ + "N1", "a file");
        platform::FileOwner reading;
        ASSERT_EQ(platform::OpenForReading((base_ + "N1").c_str(), reading.get()), 0u);
        const HANDLE writer =
            CreateFileA((base_ + "N1").c_str(), GENERIC_WRITE, AnyShare, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a file being read could be written";
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

        archive.Remove();
        EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

// The held archive's folder renamed and another, with a Zip.dat of its own, put in its place:
// Windows' access list keeps the user from doing so, Wine lets a folder with open files be
// renamed. The engine's read of the name is refused and the swap is known; the removal deletes
// through its own handle, never the file that took the name. (Wine 8.0 does not delete a file so
// marked once its folder was renamed: the archive stays in the renamed folder.)
TEST_F(PrivateFolderTest, AnotherFileUnderTheNameIsNotRead) {
    platform::TemporaryArchiveWriter archive;
    ASSERT_EQ(archive.WriteBelow({base_}, Names(), "Zip.dat", "archive", 7), 0u);
    ASSERT_EQ(archive.Folder(), base_ + "N0");
    if (!MoveFileA(archive.Folder().c_str(), (base_ + "N3").c_str()))
        GTEST_SKIP() << "this system does not rename a folder holding an open file";
    ASSERT_TRUE(CreateDirectoryA((base_ + "N0").c_str(), nullptr));
    WriteAll(base_ + "N0\\Zip.dat", "planted");

    EXPECT_EQ(ReadAll(archive.Path()), "<none>") << "the engine read the file put in the archive's place";
    EXPECT_TRUE(archive.ReplacedUnderItsName());
    archive.Remove();
    EXPECT_EQ(ReadAll(base_ + "N0\\Zip.dat"), "planted");
    platform::TemporaryArchiveWriter next;
    ASSERT_EQ(next.WriteBelow({base_}, Names(), "Zip.dat", "archive", 7), 0u);
    EXPECT_FALSE(next.ReplacedUnderItsName()) << "a swap seen by one archive outlived it";
}

// A program of the user's that has the archive open when it is removed (reading is allowed when it
// shares what the holder has, deletion included): the file stays, pending deletion, until that
// program closes it, and only then can the folder go.
TEST_F(PrivateFolderTest, RemovedOnceAnotherProgramLetsGo) {
    platform::TemporaryArchiveWriter archive;
    ASSERT_EQ(archive.WriteBelow({base_}, Names(), "Zip.dat", "archive", 7), 0u);
    const std::string folder = archive.Folder();
    const HANDLE reader =
        CreateFileA(archive.Path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread letGo([reader] {
        Sleep(300);
        CloseHandle(reader);
    });
    archive.Remove();
    letGo.join();
    EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES) << "the folder was left behind";
}

TEST_F(PrivateFolderTest, FailureLeavesNothing) {
    // A base that is a file: no folder can be made below it.
    WriteAll(base_ + "N1", "a file");
    platform::TemporaryArchiveWriter archive;
    EXPECT_NE(archive.WriteBelow({base_ + "N1\\"}, Names(), "Zip.dat", "x", 1), 0u);
    EXPECT_TRUE(archive.Path().empty());
    EXPECT_EQ(ReadAll(base_ + "N1"), "a file");
}

// A %TEMP% below an account named in Cyrillic letters: the ANSI code page of a French or English
// Windows cannot spell it, its short path can.
TEST_F(PrivateFolderTest, AnsiPathOfAFolderNamedOutsideTheCodePage) {
    const std::wstring wide = Wide(base_) + L"\x418\x432\x430\x43D";
    ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr));
    const std::string ansi = platform::AnsiPathOf(wide);
    ASSERT_FALSE(ansi.empty());
    const DWORD attributes = GetFileAttributesA(ansi.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << ansi;
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(platform::AnsiPathOf(Wide(base_)), base_);
    EXPECT_EQ(platform::AnsiPathOf(Wide(base_) + L"missing\x418"), "");
}

}  // namespace
