#include "app/payload_directory.h"

#include <algorithm>
#include <set>
#include <utility>

#include "zip/entry_name.h"
#include "zip/little_endian.h"
#include "zip/packdefs.h"

namespace app {

std::optional<std::vector<PayloadEntry>> ReadPayloadDirectory(const void* bytes, std::size_t size) {
    namespace central = zip::central;
    namespace endrecord = zip::endrecord;
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    if (data == nullptr || size < endrecord::Size) return std::nullopt;
    std::size_t end = size - endrecord::Size;
    const std::size_t lowest = end > endrecord::MaxCommentLength ? end - endrecord::MaxCommentLength : 0;
    while (zip::LoadLittle32(data + end) != zip::EndRecordSignature) {
        if (end == lowest) return std::nullopt;
        --end;
    }
    const std::uint32_t count = zip::LoadLittle16(data + end + endrecord::EntryCount);
    const std::uint32_t directorySize = zip::LoadLittle32(data + end + endrecord::DirectorySize);
    // Without this test the unsigned end - directorySize would wrap and point outside the bytes.
    if (directorySize > end) return std::nullopt;

    std::vector<PayloadEntry> entries;
    std::size_t at = end - directorySize;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* header = data + at;
        // at never passes end, so the subtraction cannot wrap; the room is tested first so that
        // the signature is read only where a full header fits.
        if (end - at < central::Size || zip::LoadLittle32(header) != zip::CentralHeaderSignature) return std::nullopt;
        const std::size_t nameLength = zip::LoadLittle16(header + central::NameLength);
        const std::size_t recordLength = central::Size + nameLength + zip::LoadLittle16(header + central::ExtraLength) +
                                         zip::LoadLittle16(header + central::CommentLength);
        if (end - at < recordLength) return std::nullopt;
        PayloadEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(header + central::Size), nameLength);
        entry.size = zip::LoadLittle32(header + central::UncompressedSize);
        entry.folder = !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\');
        entries.push_back(std::move(entry));
        at += recordLength;
    }
    return entries;
}

std::string InstalledName(const std::string& stored) { return zip::DeliveredEntryName(stored); }

std::vector<std::string> InstalledFiles(const std::vector<PayloadEntry>& payload) {
    std::vector<std::string> files;
    for (const PayloadEntry& entry : payload) {
        std::string name = InstalledName(entry.name);
        if (entry.folder || name.empty() || zip::IsUnsafeEntryName(name)) continue;
        files.push_back(std::move(name));
    }
    return files;
}

std::vector<std::string> PayloadFolders(const std::vector<PayloadEntry>& payload) {
    std::set<std::string> seen;
    std::vector<std::string> folders;
    for (const PayloadEntry& entry : payload) {
        const std::string name = InstalledName(entry.name);
        if (name.empty() || zip::IsUnsafeEntryName(name)) continue;
        for (std::size_t end = name.find('\\'); end != std::string::npos; end = name.find('\\', end + 1)) {
            if (end == 0) continue;
            const std::string folder = name.substr(0, end);
            if (seen.insert(folder).second) folders.push_back(folder);
        }
    }
    // Parents first: a folder has more levels than its parent.
    std::ranges::stable_sort(folders, [](const std::string& a, const std::string& b) {
        return std::ranges::count(a, '\\') < std::ranges::count(b, '\\');
    });
    return folders;
}

}  // namespace app
