// The installer's file layer: every operation leaves its Windows error code pending until a
// check collects it. CheckIo() raises the pending code as IoError; TakeIoResult()
// clears it without raising, for a failure the caller ignores on purpose.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace platform {

// The error code of the latest failed operation not yet collected; 0 when none.
std::uint32_t TakeIoResult();
// Raises IoError when an error is pending, and clears it.
void CheckIo();

// Creates one folder (the last level only); the failure is left pending.
void CreateDir(const std::string& path);

// A file of one-byte records, written as a whole.
class ByteFile {
public:
    ByteFile() = default;
    ByteFile(const ByteFile&) = delete;
    ByteFile& operator=(const ByteFile&) = delete;
    ~ByteFile();

    // Creates the file or truncates an existing one.
    void Rewrite(const std::string& path);
    // A write that stores fewer bytes than asked leaves error 101 (disk full) pending.
    void BlockWrite(const void* bytes, std::uint32_t count);
    void Close();

private:
    File file_;
};

}  // namespace platform
