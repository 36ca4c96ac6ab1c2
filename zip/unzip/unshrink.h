// Unshrink (ZIP method 1): the module fields of the decoder and its helpers, exposed for tests.
//
// The whole code table lives inside State.OutputWindow for the time of one call:
//
//   offset     0   staging area, 767 bytes (flushed from the start of the window)
//   offset   767   parent table, 7936 signed 16-bit entries (little-endian), codes 257..8192
//   offset 16639   suffix table, 7936 bytes, codes 257..8192
//   offset 24575   stack, 8193 bytes, positions 0..8192, filled from 8192 downwards
//   total  32768
//
// The parent table starts at an odd offset, so its entries are read and written bytewise
// (ShrinkParentOf, SetShrinkParent), never through a 16-bit pointer.
#pragma once

#include <cstdint>

namespace zip {

inline constexpr int ShrinkStagingSize = 767;
inline constexpr int ShrinkFirstCode = 257;  // the first code the table defines
inline constexpr int ShrinkLastCode = 8192;  // can be defined, never named by a 13-bit code
inline constexpr int ShrinkTableCodes = ShrinkLastCode - ShrinkFirstCode + 1;
inline constexpr int ShrinkStackSize = 8193;
inline constexpr int ShrinkFullMark = 8193;  // ShrinkFreeHead when every code is in use

inline constexpr int ShrinkParentOffset = ShrinkStagingSize;
inline constexpr int ShrinkSuffixOffset = ShrinkParentOffset + 2 * ShrinkTableCodes;
inline constexpr int ShrinkStackOffset = ShrinkSuffixOffset + ShrinkTableCodes;
static_assert(ShrinkStackOffset + ShrinkStackSize == 32768, "the regions fill the window exactly");

// The start of each region inside State.OutputWindow while Unshrink runs.
extern std::uint8_t* ShrinkStaging;
extern std::uint8_t* ShrinkParent;
extern std::uint8_t* ShrinkSuffix;
extern std::uint8_t* ShrinkStack;
// The next code to be defined; ShrinkFullMark when the table is full, -1 when no code is free.
extern std::int16_t ShrinkFreeHead;
extern std::int16_t ShrinkStagedCount;

// Parent entry of a code 257..8192: >= 0 in use (the prefix code), < 0 free (-(next free code)).
inline std::int16_t ShrinkParentOf(int code) {
    const std::uint8_t* entry = ShrinkParent + 2 * (code - ShrinkFirstCode);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(entry[0] | entry[1] << 8));
}
inline void SetShrinkParent(int code, std::int16_t value) {
    std::uint8_t* entry = ShrinkParent + 2 * (code - ShrinkFirstCode);
    const auto bits = static_cast<std::uint16_t>(value);
    entry[0] = static_cast<std::uint8_t>(bits);
    entry[1] = static_cast<std::uint8_t>(bits >> 8);
}
inline std::uint8_t& ShrinkSuffixOf(int code) { return ShrinkSuffix[code - ShrinkFirstCode]; }

// Stages one output byte; a full staging area is flushed. False when that flush failed.
bool UnshrinkPutByte(std::uint8_t byte);
// Writes the staged bytes. False when the write failed.
bool UnshrinkFlush();
// Frees every code below ShrinkFreeHead that is no other code's prefix.
void PartialClear();

}  // namespace zip
