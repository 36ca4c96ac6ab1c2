// A writer for small crafted ZIP archives, for the host and the Windows tests alike: local
// headers with their data, the central directory and the end record, every field overridable
// where a test needs a damaged or unusual archive. CRCs come from the independent reference.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/reference_crc.h"

// Test cases build entries with designated initializers that name only the fields they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace test_support {

inline void PutLittle(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// One entry of a crafted archive. `data` is written as the entry's compressed bytes; the local
// header's CRC and sizes default to those of `data` taken as stored content, and each can be
// overridden, as can the central header's sizes and local header position (an entry that
// lies about its size, or shares another's data). `trailer` follows the data (a data
// descriptor).
struct Entry {
    std::string name;
    std::string data;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t dosDateTime = 0x3AEF6DBD;
    std::optional<std::uint32_t> localCrc, localCompressed, localUncompressed;
    std::string localName;  // defaults to `name`
    std::string localExtra, centralExtra, comment;
    std::uint8_t host = 0;
    std::uint32_t externalAttributes = 0;
    std::string trailer;
    std::optional<std::uint32_t> centralCompressed, centralUncompressed, centralOffset;
};

inline std::string DataDescriptor(std::uint32_t crc, std::uint32_t compressed, std::uint32_t size,
                                  bool withSignature = true) {
    std::string out;
    if (withSignature) PutLittle(out, 0x08074B50, 4);
    PutLittle(out, crc, 4);
    PutLittle(out, compressed, 4);
    PutLittle(out, size, 4);
    return out;
}

// `prefix` goes in front of the archive (an executable stub); positions stay absolute. The end
// record counts `declaredCount` entries when given, else as many as there are.
inline std::string BuildZip(const std::vector<Entry>& entries, const std::string& archiveComment = "",
                            const std::string& prefix = "", std::optional<std::uint16_t> declaredCount = {}) {
    std::string out = prefix;
    std::vector<std::uint32_t> offsets;
    for (const Entry& e : entries) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        const std::string& localName = e.localName.empty() ? e.name : e.localName;
        PutLittle(out, 0x04034B50, 4);
        PutLittle(out, 20, 2);
        PutLittle(out, e.flags, 2);
        PutLittle(out, e.method, 2);
        PutLittle(out, e.dosDateTime, 4);
        PutLittle(out, e.localCrc.value_or(ReferenceCrc32(e.data)), 4);
        PutLittle(out, e.localCompressed.value_or(static_cast<std::uint32_t>(e.data.size())), 4);
        PutLittle(out, e.localUncompressed.value_or(static_cast<std::uint32_t>(e.data.size())), 4);
        PutLittle(out, localName.size(), 2);
        PutLittle(out, e.localExtra.size(), 2);
        out += localName + e.localExtra + e.data + e.trailer;
    }
    const auto directoryStart = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        PutLittle(out, 0x02014B50, 4);
        out += static_cast<char>(20);
        out += static_cast<char>(e.host);
        PutLittle(out, 20, 2);
        PutLittle(out, e.flags, 2);
        PutLittle(out, e.method, 2);
        PutLittle(out, e.dosDateTime, 4);
        PutLittle(out, ReferenceCrc32(e.data), 4);
        PutLittle(out, e.centralCompressed.value_or(static_cast<std::uint32_t>(e.data.size())), 4);
        PutLittle(out, e.centralUncompressed.value_or(static_cast<std::uint32_t>(e.data.size())), 4);
        PutLittle(out, e.name.size(), 2);
        PutLittle(out, e.centralExtra.size(), 2);
        PutLittle(out, e.comment.size(), 2);
        PutLittle(out, 0, 2);
        PutLittle(out, 0, 2);
        PutLittle(out, e.externalAttributes, 4);
        PutLittle(out, e.centralOffset.value_or(offsets[i]), 4);
        out += e.name + e.centralExtra + e.comment;
    }
    const auto directorySize = static_cast<std::uint32_t>(out.size()) - directoryStart;
    PutLittle(out, 0x06054B50, 4);
    PutLittle(out, 0, 4);
    PutLittle(out, declaredCount.value_or(static_cast<std::uint16_t>(entries.size())), 2);
    PutLittle(out, declaredCount.value_or(static_cast<std::uint16_t>(entries.size())), 2);
    PutLittle(out, directorySize, 4);
    PutLittle(out, directoryStart, 4);
    PutLittle(out, archiveComment.size(), 2);
    out += archiveComment;
    return out;
}

}  // namespace test_support
