// Extraction of one entry into one file: the local header, the decoder dispatch, the data
// descriptor, the CRC-32 check, the time stamp and attributes, and the folder walk that creates
// the folders missing on the output path.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "zip/unzip/results.h"

namespace zip {

// Bit m set: method m can be decoded (stored, shrunk, reduced 1 to 4, imploded, deflated).
inline constexpr std::uint32_t SupportedMethodMask = 0x17F;
static_assert(SupportedMethodMask == 383);

// A busy flag older than this many milliseconds since the last message pump is the leftover of
// an extraction that ended by an exception.
inline constexpr std::uint32_t StaleBusyMilliseconds = 30000;

// Extracts the entry whose local header is at `headerOffset` into `outputPath` (at most 259
// characters, a '\' appended for a folder included). Attribute bit 0x10, or a path ending in '\',
// makes a folder. With a progress window, a WM_COMMAND carrying `progressTag` reports the
// percentage; without one, `progressTag` is the virtual-key code polled for an abort.
// A failed deletion after a failed decoder is raised as platform::IoError.
ExtractResult ExtractEntry(const char* archivePath, const char* outputPath, std::uint16_t attributes,
                           std::int32_t headerOffset, std::uint16_t progressWindow, std::int16_t progressTag);

// The path tokenizer of the folder walk: splits `text` in place at `separator`; pass null to go
// on with the same text. Empty tokens are returned like others.
char* NextToken(char* text, char separator);

// 0, or the Windows error code of the failure.
std::uint32_t ChangeFolder(const char* path);
std::uint32_t MakeFolder(const char* path);

// Creates every folder of `path` that is missing, level by level from the current folder (or from
// the root a first token names), and enters each one: the current folder is left at the deepest
// level reached. Stops in front of the text behind the last '\'.
void WalkFolders(char* path);

// The MS-DOS date (high half) and time (low half) as calendar fields.
platform::LocalTime UnpackDosDateTime(std::uint32_t dosDateTime);
void SetEntryTime(platform::File file, std::uint32_t dosDateTime);
void SetEntryAttributes(const char* path, std::uint16_t attributes);
// Windows error code of the latest SetEntryTime or SetEntryAttributes; 0 after a success.
extern std::uint32_t LastFileError;

}  // namespace zip
