// The read-only registry wrapper against real registry keys (a volatile scratch key).
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/registry_ini.h"
#include "tests/win32/shell_test_support.h"

namespace {

using namespace shell_testing;

// Puts exact bytes under Key\Section of a fresh scratch key, then reads them back through
// RegistryIniFile by section and value name. SetRaw sets both the type and the length, so a test
// can store a string with or without its NUL. The reader is built from the scratch handle and a
// sub-key name, after any values the test needs are written. KeySecurity swaps a key's access list
// for the length of a scope, inside the life of the fixture's scratch key.
class RegistryIniFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch.ready()); }

    void SetRaw(const std::string& name, DWORD type, const std::string& bytes) const {
        scratch.SetValue("Key\\Section", name, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    }

    ScratchKey scratch;
};

TEST_F(RegistryIniFileTest, StringValues) {
    struct Case {
        const char* name;
        DWORD type;
        std::string bytes;
        std::string expected;
    };
    // The explicit lengths keep the NULs, which a std::string built from the bare literal would
    // lose: "C:\Bureau" is 9 characters, so 10 bytes take in its terminator.
    const Case cases[] = {
        {"terminated", REG_SZ, std::string("C:\\Bureau\0", 10), "C:\\Bureau"},
        {"expandable, returned unexpanded", REG_EXPAND_SZ, std::string("%USERPROFILE%\\Bureau\0", 21),
         "%USERPROFILE%\\Bureau"},
        {"cut at the first NUL", REG_SZ, std::string("C:\\A\0C:\\B\0", 10), "C:\\A"},
        {"no terminator", REG_SZ, "C:\\Menu Demarrer", "C:\\Menu Demarrer"},
        {"only a NUL", REG_SZ, std::string("\0", 1), ""},
        {"no data", REG_SZ, "", ""},
        {"no data, not a string", REG_BINARY, "", ""},
    };
    for (const Case& c : cases) SetRaw(c.name, c.type, c.bytes);

    const shell::RegistryIniFile file(scratch.handle(), "Key");
    for (const Case& c : cases) EXPECT_EQ(file.ReadString("Section", c.name), c.expected) << c.name;
    EXPECT_EQ(file.ReadString("Section", "missing"), "");
    EXPECT_EQ(file.ReadString("Missing section", "terminated"), "");
}

TEST_F(RegistryIniFileTest, ValueOfAnotherTypeRaises) {
    SetRaw("Desktop", REG_DWORD, std::string("\x01\0\0\0", 4));
    // Bytes that would read as text still raise when the type is not a string; only an empty value
    // of this type reads as "", as in StringValues.
    SetRaw("Start Menu", REG_BINARY, "C:\\");
    const shell::RegistryIniFile file(scratch.handle(), "Key");
    for (const char* name : {"Desktop", "Start Menu"}) {
        try {
            (void)file.ReadString("Section", name);
            ADD_FAILURE() << "no exception for " << name;
        } catch (const shell::RegistryError& error) {
            // The literal is split after \xE9 because a hex escape takes in every hex digit that
            // follows, and the "e" of "es" is one.
            EXPECT_EQ(std::string(error.what()), std::string("Type de donn\xE9"
                                                             "es incorrect pour '") +
                                                     name + "'");
        }
    }
}

TEST_F(RegistryIniFileTest, MissingKeyReadsEmptyAndIsNotCreated) {
    const shell::RegistryIniFile file(scratch.handle(), "Absent\\Key");
    EXPECT_EQ(file.ReadString("Section", "Desktop"), "");
    // Checks the parent, since creating Absent\Key would have left Absent behind as well.
    EXPECT_FALSE(scratch.Exists("Absent"));
}

// A key's security descriptor, replaced for a while and put back (from a handle opened before,
// which keeps the access it was granted).
class KeySecurity {
public:
    KeySecurity(HKEY key, const char* descriptor) : key_(key) {
        DWORD size = 0;
        // With no buffer this call only reports the size needed, so its own result is not looked
        // at.
        RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
        saved_.resize(size);
        if (size == 0 || RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, saved_.data(), &size) != ERROR_SUCCESS)
            return;
        PSECURITY_DESCRIPTOR replacement = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(descriptor, SDDL_REVISION_1, &replacement, nullptr))
            return;
        applied_ = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, replacement) == ERROR_SUCCESS;
        LocalFree(replacement);
    }
    ~KeySecurity() {
        if (applied_) RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, saved_.data());
    }
    KeySecurity(const KeySecurity&) = delete;
    KeySecurity& operator=(const KeySecurity&) = delete;
    bool applied() const { return applied_; }

private:
    HKEY key_;
    std::vector<BYTE> saved_;
    bool applied_ = false;
};

TEST_F(RegistryIniFileTest, ReadsKeysThatOnlyAllowReading) {
    SetRaw("Desktop", REG_SZ, std::string("C:\\Bureau\0", 10));
    // Both handles are opened with full access while that is still granted, and they outlive the
    // block below, whose destructors restore the lists through them.
    const shell::OwnedRegistryKey key = scratch.Create("Key");
    const shell::OwnedRegistryKey section = scratch.Create("Key\\Section");
    ASSERT_TRUE(key && section);
    {
        // Everyone may read, nobody may write; protected from the parent's inherited entries.
        const KeySecurity keyReadOnly(key.get(), "D:P(A;;KR;;;WD)");
        const KeySecurity sectionReadOnly(section.get(), "D:P(A;;KR;;;WD)");
        ASSERT_TRUE(keyReadOnly.applied() && sectionReadOnly.applied());

        HKEY writable = nullptr;
        // If a full-access open still succeeds, the list is not enforced and the read below would
        // prove nothing. GTEST_SKIP returns from the test, and the destructors still run.
        if (RegOpenKeyExA(scratch.handle(), "Key", 0, KEY_ALL_ACCESS, &writable) == ERROR_SUCCESS) {
            RegCloseKey(writable);
            GTEST_SKIP() << "this system grants full access to a key whose security allows only reading";
        }
        const shell::RegistryIniFile file(scratch.handle(), "Key");
        EXPECT_EQ(file.ReadString("Section", "Desktop"), "C:\\Bureau");
    }
}

}  // namespace
