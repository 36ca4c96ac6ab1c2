// The folder walk of ExtractEntry, which makes the folders missing on an output path, and the
// test by which a folder entry has succeeded.
#pragma once

namespace zip {

// Creates every folder of `path` that is missing, level by level from the current folder (or from
// the root a first token names), and enters each one: the current folder is left at the deepest
// level reached. Stops in front of the text behind the last '\'. Splits `path` in place.
void WalkFolders(char* path);

// True when a folder stands at `path`: not a file, not a link or junction (which is reported as
// itself), not nothing.
bool IsRealFolder(const char* path);

}  // namespace zip
