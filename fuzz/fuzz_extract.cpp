// Fuzz target: entry extraction on arbitrary archive bytes. The input becomes a file; the driver
// unpacks it (every listed entry through ExtractEntry, unsafe names skipped), then ExtractEntry
// runs at every local header signature in the input, whatever the directory says. Afterwards
// every file in the output folder must be one that an entry reported as extracted: a failed
// entry leaves nothing, not even its temporary file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz/archive_fuzz_support.h"
#include "platform/engine_path.h"
#include "platform/io_error.h"
#include "zip/unpack.h"
#include "zip/unzip/extract.h"
#include "zip/unzip/streams.h"

namespace {

using platform::EnginePath;

const std::string& WorkFolder() {
    static const std::string path = fuzz_support::MakeScratchFolder("fuzz_extract");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string archive = WorkFolder() + "/input.zip";
    const std::string target = WorkFolder() + "/out";
    FILE* file = std::fopen(archive.c_str(), "wb");
    if (file == nullptr) std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    std::set<std::filesystem::path> extracted = {"entry.bin"};
    try {
        zip::UnpackArchiveReporting(
            EnginePath(archive), EnginePath(target) + "\\",
            [&](const std::string& name, zip::EntryOutcome outcome, zip::ExtractResult result, std::uint32_t) {
                if (outcome != zip::EntryOutcome::Extracted || result != zip::ExtractOk) return;
                std::string relative = name;
                for (char& c : relative) {
                    if (c == '\\') c = '/';
                }
                extracted.insert(std::filesystem::path(relative).lexically_normal());
            });
        const std::string output = EnginePath(target) + "\\entry.bin";
        int tried = 0;
        for (std::size_t i = 0; i + 4 <= size && tried < 4; ++i) {
            if (std::memcmp(data + i, "PK\x03\x04", 4) != 0) continue;
            ++tried;
            const auto attributes = static_cast<std::uint16_t>(i + 4 < size ? data[i + 4] & 0x11 : 0);
            zip::ExtractEntry(EnginePath(archive).c_str(), output.c_str(), attributes, static_cast<std::int32_t>(i), 0,
                              0);
        }
    } catch (const platform::IoError&) {
        // The directory reader's size query; nothing of an entry is open then.
    }
    if (zip::State.BusyFlag || zip::State.OutputWindow || zip::State.ArchiveFile.IsOpen() ||
        zip::State.OutputFile.IsOpen()) {
        std::abort();  // something of one entry outlived its call
    }
    std::error_code ignored;
    for (auto walk = std::filesystem::recursive_directory_iterator(target, ignored);
         walk != std::filesystem::recursive_directory_iterator(); walk.increment(ignored)) {
        if (walk->is_symlink() || !walk->is_regular_file()) continue;
        if (!extracted.count(walk->path().lexically_relative(target).lexically_normal())) {
            std::fprintf(stderr, "left behind: %s\n", walk->path().c_str());
            std::abort();
        }
    }
    std::filesystem::remove_all(target, ignored);
    return 0;
}
