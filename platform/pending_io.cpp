#include "platform/pending_io.h"

#include "platform/io_error.h"

namespace platform {
namespace {

// Error 101 is the run-time library's "disk full" for a short write.
constexpr std::uint32_t ShortWriteError = 101;
// A file that was never opened: the run-time library's "file not open".
constexpr std::uint32_t FileNotOpenError = 103;

std::uint32_t pendingIoError = 0;

void Leave(std::uint32_t code) {
    if (code != 0) pendingIoError = code;
}

}  // namespace

std::uint32_t TakeIoResult() {
    const std::uint32_t code = pendingIoError;
    pendingIoError = 0;
    return code;
}

void CheckIo() {
    const std::uint32_t code = TakeIoResult();
    if (code != 0) throw IoError(code);
}

void CreateDir(const std::string& path) { Leave(MakeFolder(path.c_str())); }

ByteFile::~ByteFile() { CloseFile(file_); }

void ByteFile::Rewrite(const std::string& path) {
    CloseFile(file_);
    Leave(CreateForWriting(path.c_str(), file_));
}

void ByteFile::BlockWrite(const void* bytes, std::uint32_t count) {
    if (!file_.IsOpen()) return Leave(FileNotOpenError);
    std::uint32_t written = 0;
    const std::uint32_t error = WriteFile(file_, bytes, count, written);
    Leave(error != 0 ? error : (written < count ? ShortWriteError : 0));
}

void ByteFile::Close() {
    if (!file_.IsOpen()) return Leave(FileNotOpenError);
    CloseFile(file_);
}

}  // namespace platform
