// Unshrink (ZIP method 1): the code table's layout and the partial clear, which the tests drive
// directly.
//
// The whole code table lives inside State.OutputWindow for the time of one call:
//
//   offset     0   staging area, 767 bytes (flushed from the start of the window)
//   offset   767   parent table, 7936 signed 16-bit entries, codes 257..8192
//   offset 16639   suffix table, 7936 bytes, codes 257..8192
//   offset 24575   stack, 8193 bytes, positions 0..8192, filled from 8192 downwards
//   total  32768
//
// The parent table starts at an odd offset, so its entries are copied in and out
// (ParentEntry, SetParentEntry), never accessed through a 16-bit pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The start of the parent and suffix tables inside State.OutputWindow while Unshrink runs.
extern std::uint8_t* ShrinkParent;
extern std::uint8_t* ShrinkSuffix;
// The next code to be defined; ShrinkFullMark when the table is full, -1 when no code is free.
extern std::int16_t ShrinkFreeHead;

// The parent entry of `code` in a parent table indexed by code (`parents` is the table's start
// less 2 * ShrinkFirstCode), as its 16 bits: a signed value, >= 0 in use (the prefix code),
// < 0 free (-(next free code)).
inline std::uint16_t ParentEntry(const std::uint8_t* parents, std::size_t code) {
    std::uint16_t value;
    std::memcpy(&value, parents + 2 * code, sizeof value);
    return value;
}
inline void SetParentEntry(std::uint8_t* parents, std::size_t code, std::uint16_t value) {
    std::memcpy(parents + 2 * code, &value, sizeof value);
}

// The parent entry of a code 257..8192 in the table at ShrinkParent, signed.
inline std::int16_t ShrinkParentOf(int code) {
    return static_cast<std::int16_t>(ParentEntry(ShrinkParent - 2 * ShrinkFirstCode, static_cast<std::size_t>(code)));
}
inline void SetShrinkParent(int code, std::int16_t value) {
    SetParentEntry(ShrinkParent - 2 * ShrinkFirstCode, static_cast<std::size_t>(code),
                   static_cast<std::uint16_t>(value));
}

// Frees every code below ShrinkFreeHead that is no other code's prefix.
void PartialClear();

}  // namespace zip
