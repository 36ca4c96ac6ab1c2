// The ZIP record layouts the engine reads (PKWARE's APPNOTE.TXT, without ZIP64, spanning or
// encryption). Every multi-byte field is little-endian and unaligned (LoadLittle16/32 read
// them); offsets count from the start of the record. File positions stored in the records
// are absolute positions in the archive file: nothing is corrected for bytes in front of the
// archive, such as an executable stub.
#pragma once

#include <cstdint>

#include "zip/little_endian.h"

namespace zip {

// The four signatures: the letters P and K followed by two record numbers.
inline constexpr std::uint32_t LocalHeaderSignature = 0x04034B50;    // 50 4B 03 04
inline constexpr std::uint32_t CentralHeaderSignature = 0x02014B50;  // 50 4B 01 02
inline constexpr std::uint32_t EndRecordSignature = 0x06054B50;      // 50 4B 05 06
inline constexpr std::uint32_t DescriptorSignature = 0x08074B50;     // 50 4B 07 08

// Local file header: 30 fixed bytes, then the name and the extra field; the compressed data
// begins right behind them.
namespace local {
inline constexpr int Size = 30;
inline constexpr int Flags = 6;  // bit 0 encrypted, bit 3 CRC and sizes in a data descriptor
inline constexpr int Method = 8;
inline constexpr int DateTime = 10;  // time (low half) and date (high half) as one 32-bit value
inline constexpr int Crc = 14;
inline constexpr int CompressedSize = 18;
inline constexpr int UncompressedSize = 22;
inline constexpr int NameLength = 26;
inline constexpr int ExtraLength = 28;
}  // namespace local

// Central directory file header: 46 fixed bytes, then the name, the extra field and the file
// comment.
namespace central {
inline constexpr int Size = 46;
inline constexpr int HostSystem = 5;  // 0 = MS-DOS and FAT: only then is the attribute byte taken
inline constexpr int Flags = 8;
inline constexpr int Method = 10;
inline constexpr int DateTime = 12;
inline constexpr int Crc = 16;
inline constexpr int CompressedSize = 20;
inline constexpr int UncompressedSize = 24;
inline constexpr int NameLength = 28;
inline constexpr int ExtraLength = 30;
inline constexpr int CommentLength = 32;
inline constexpr int ExternalAttributes = 38;
inline constexpr int HeaderOffset = 42;
}  // namespace central

// End of central directory record: 22 fixed bytes, then the archive comment.
namespace endrecord {
inline constexpr int Size = 22;
inline constexpr int EntryCount = 10;  // entries in the whole directory
inline constexpr int DirectorySize = 12;
inline constexpr int DirectoryStart = 16;
inline constexpr int MaxCommentLength = 0xFFFF;
}  // namespace endrecord

inline constexpr std::uint16_t FlagEncrypted = 0x0001;
inline constexpr std::uint16_t FlagDataDescriptor = 0x0008;

// Compression methods by number.
inline constexpr std::uint16_t MethodStored = 0;
inline constexpr std::uint16_t MethodShrunk = 1;
inline constexpr std::uint16_t MethodReducedFirst = 2;  // compression factor 1
inline constexpr std::uint16_t MethodReducedLast = 5;   // compression factor 4
inline constexpr std::uint16_t MethodImploded = 6;
inline constexpr std::uint16_t MethodDeflated = 8;

// Names are held in 259 characters and a terminating NUL, as are paths.
inline constexpr int MaxNameLength = 259;
inline constexpr int MaxPathLength = 259;

}  // namespace zip
