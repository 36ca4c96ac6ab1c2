#include "app/payload_directory.h"

#include <algorithm>

namespace app {
namespace {

constexpr std::uint32_t EndSignature = 0x06054B50;
constexpr std::uint32_t CentralSignature = 0x02014B50;
constexpr std::size_t EndRecordSize = 22;
constexpr std::size_t CentralHeaderSize = 46;
constexpr std::size_t MaxCommentSize = 0xFFFF;

std::uint32_t Little(const unsigned char* at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

}  // namespace

std::optional<std::vector<PayloadEntry>> ReadPayloadDirectory(const void* bytes, std::size_t size) {
    const auto* data = static_cast<const unsigned char*>(bytes);
    if (data == nullptr || size < EndRecordSize) return std::nullopt;
    std::size_t end = size - EndRecordSize;
    const std::size_t lowest = size - EndRecordSize > MaxCommentSize ? size - EndRecordSize - MaxCommentSize : 0;
    while (Little(data + end, 4) != EndSignature) {
        if (end == lowest) return std::nullopt;
        --end;
    }
    const std::uint32_t count = Little(data + end + 10, 2);
    const std::uint32_t directorySize = Little(data + end + 12, 4);
    if (directorySize > end) return std::nullopt;

    std::vector<PayloadEntry> entries;
    std::size_t at = end - directorySize;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (end - at < CentralHeaderSize || Little(data + at, 4) != CentralSignature) return std::nullopt;
        const std::size_t nameLength = Little(data + at + 28, 2);
        const std::size_t recordLength =
            CentralHeaderSize + nameLength + Little(data + at + 30, 2) + Little(data + at + 32, 2);
        if (end - at < recordLength) return std::nullopt;
        PayloadEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(data + at + CentralHeaderSize), nameLength);
        entry.size = Little(data + at + 24, 4);
        entry.folder = !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\');
        entries.push_back(std::move(entry));
        at += recordLength;
    }
    return entries;
}

std::string InstalledName(const std::string& stored) {
    constexpr std::size_t MaxNameLength = 259;
    std::string name = stored.substr(0, std::min(stored.find('\0'), MaxNameLength));
    for (char& c : name) {
        if (c == '/') c = '\\';
    }
    return name;
}

}  // namespace app
