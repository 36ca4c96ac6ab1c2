#include "shell/registry_ini.h"

namespace shell {

namespace {

OwnedRegistryKey OpenForReading(HKEY parent, const std::string& subKey) {
    HKEY key = nullptr;
    if (parent == nullptr || RegOpenKeyExA(parent, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
    return OwnedRegistryKey(key);
}

}  // namespace

RegistryIniFile::RegistryIniFile(HKEY root, const std::string& path) : key_(OpenForReading(root, path)) {}

std::string RegistryIniFile::ReadString(const std::string& section, const std::string& name) const {
    const OwnedRegistryKey sectionKey = OpenForReading(key_.get(), section);
    if (!sectionKey) return {};

    // A failed size query is a missing value; a value without data reads as empty whatever its type.
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExA(sectionKey.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return {};

    // The size can change between the two queries (another writer): the second one then fails
    // with ERROR_MORE_DATA, which is the read failure below, never a write past the buffer.
    std::string data(size, '\0');
    DWORD received = size;
    if (RegQueryValueExA(sectionKey.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &received) != ERROR_SUCCESS)
        throw RegistryError("Echec \xE0 l'obtention des donn\xE9"
                            "es pour '" +
                            name + "'");
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw RegistryError("Type de donn\xE9"
                            "es incorrect pour '" +
                            name + "'");

    // String data need not carry its terminator, and may carry more after it.
    if (received < data.size()) data.resize(received);
    const auto end = data.find('\0');
    if (end != std::string::npos) data.resize(end);
    return data;
}

}  // namespace shell
