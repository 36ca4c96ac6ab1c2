// A registry key read like an INI file: sections are its sub-keys, entries their string values.
// Read only: the key and its sections are opened with KEY_READ and never created, so a user
// whose key is missing or read-only still gets answers (empty ones for what is missing).
#pragma once

#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace shell {

// "Type de données incorrect pour '<name>'" for a value that is not a string,
// "Echec à l'obtention des données pour '<name>'" for a value that exists but cannot be read.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RegistryKeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using OwnedRegistryKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegistryKeyCloser>;

class RegistryIniFile {
public:
    // Opens `path` below `root`; when that fails, every read yields the empty string.
    RegistryIniFile(HKEY root, const std::string& path);

    // The value `name` of the sub-key `section`, up to its first NUL; REG_EXPAND_SZ data comes back
    // unexpanded. Empty when the section or value is missing or the value has no data. Raises
    // RegistryError for a value of another type or one whose data cannot be read.
    std::string ReadString(const std::string& section, const std::string& name) const;

private:
    OwnedRegistryKey key_;
};

}  // namespace shell
