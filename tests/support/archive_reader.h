// Reads a plain archive's entries the test's own way (no ZIP64, no comment longer than the
// search reaches): sizes, CRC and method from the central directory, the data offset from the
// local header. Independent of the engine's directory reader, so that fixture checks do not
// lean on the code they check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct ArchiveEntry {
    std::string name;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::int32_t compressedSize = 0;
    std::int32_t uncompressedSize = 0;
    std::uint32_t dataOffset = 0;
};

template <typename Bytes>
std::vector<ArchiveEntry> ListEntries(const Bytes& archive) {
    const auto le16 = [&](std::size_t at) -> std::uint32_t {
        return static_cast<std::uint8_t>(archive.at(at)) | static_cast<std::uint8_t>(archive.at(at + 1)) << 8;
    };
    const auto le32 = [&](std::size_t at) { return le16(at) | le16(at + 2) << 16; };
    std::vector<ArchiveEntry> entries;
    if (archive.size() < 22) return entries;
    std::size_t end = archive.size() - 22;
    while (end > 0 && le32(end) != 0x06054B50) --end;
    if (le32(end) != 0x06054B50) return entries;
    std::size_t at = le32(end + 16);
    const std::uint32_t count = le16(end + 10);
    for (std::uint32_t i = 0; i < count && le32(at) == 0x02014B50; ++i) {
        ArchiveEntry e;
        e.flags = static_cast<std::uint16_t>(le16(at + 8));
        e.method = static_cast<std::uint16_t>(le16(at + 10));
        e.crc = le32(at + 16);
        e.compressedSize = static_cast<std::int32_t>(le32(at + 20));
        e.uncompressedSize = static_cast<std::int32_t>(le32(at + 24));
        const std::uint32_t nameLength = le16(at + 28);
        const std::uint32_t extraLength = le16(at + 30);
        const std::uint32_t commentLength = le16(at + 32);
        const std::uint32_t local = le32(at + 42);
        e.name.assign(reinterpret_cast<const char*>(&archive.at(at + 46)), nameLength);
        e.dataOffset = local + 30 + le16(local + 26) + le16(local + 28);
        entries.push_back(e);
        at += 46 + nameLength + extraLength + commentLength;
    }
    return entries;
}

}  // namespace test_support
