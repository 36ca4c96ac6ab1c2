// Fuzz target: the directory reader on arbitrary archive bytes. The input becomes a file; the
// reader tells whether it is an archive, then walks its directory (plain or refill mode), and
// the first input byte decides whether the walk is closed halfway.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/archive_fuzz_support.h"
#include "platform/engine_path.h"
#include "platform/io_error.h"
#include "zip/ZipRead.h"

namespace {

using platform::EnginePath;

const std::string& InputPath() {
    static const std::string path = fuzz_support::MakeScratchFolder("fuzz_zipread") + "/input.zip";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FILE* file = std::fopen(InputPath().c_str(), "wb");
    if (file == nullptr) std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    const std::string path = EnginePath(InputPath());
    const std::size_t stopAfter = size > 0 ? data[0] : 0;

    zip::IsZipArchive(path.c_str());
    zip::ZipDirCursor cursor{};
    std::size_t entries = 0;
    for (zip::DirResult result = zip::OpenZipDirectory(path.c_str(), cursor); result == zip::DirEntryParsed;
         result = zip::NextZipEntry(cursor)) {
        if (cursor.Name[zip::MaxNameLength] != '\0') std::abort();
        if (++entries == stopAfter) {
            zip::CloseZipDirectory(cursor);
            break;
        }
    }
    return 0;
}
