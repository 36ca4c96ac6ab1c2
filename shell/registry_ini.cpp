#include "shell/registry_ini.h"

namespace shell {

namespace {

OwnedRegistryKey OpenForReading(HKEY Parent, const std::string& SubKey) {
    HKEY key = nullptr;
    if (Parent == nullptr || RegOpenKeyExA(Parent, SubKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return nullptr;
    return OwnedRegistryKey(key);
}

}  // namespace

RegistryIniFile::RegistryIniFile(HKEY Root, const std::string& Key) : key_(OpenForReading(Root, Key)) {}

std::string RegistryIniFile::ReadString(const std::string& Section, const std::string& Name) const {
    const OwnedRegistryKey section = OpenForReading(key_.get(), Section);
    if (!section)
        return {};

    // A failed size query is a missing value; a value without data reads as empty whatever its type.
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExA(section.get(), Name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return {};

    // The size can change between the two queries (another writer): the second one then fails
    // with ERROR_MORE_DATA, which is the read failure below, never a write past the buffer.
    std::string data(size, '\0');
    DWORD received = size;
    if (RegQueryValueExA(section.get(), Name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &received) != ERROR_SUCCESS)
        throw RegistryError("Echec \xE0 l'obtention des donn\xE9" "es pour '" + Name + "'");
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw RegistryError("Type de donn\xE9" "es incorrect pour '" + Name + "'");

    // String data need not carry its terminator, and may carry more after it.
    if (received < data.size())
        data.resize(received);
    const auto end = data.find('\0');
    if (end != std::string::npos)
        data.resize(end);
    return data;
}

}  // namespace shell
