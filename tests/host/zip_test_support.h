// Helpers of the directory reader, extraction and driver tests: a writer for small crafted ZIP
// archives, a scratch folder that restores the current folder, and the engine's path form.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_hooks.h"
#include "zip/unzip/streams.h"

// Test cases build entries with designated initializers that name only the fields they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace ziptest {

inline std::uint32_t Crc32(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

inline void PutLittle(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// One entry of a crafted archive. `data` is written as the entry's compressed bytes; the local
// header's CRC and sizes default to those of `data` taken as stored content, and each can be
// overridden, as can the central header's. `trailer` follows the data (a data descriptor).
struct Entry {
    std::string name;
    std::string data;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t dosDateTime = 0x3AEF6DBD;
    std::optional<std::uint32_t> localCrc, localCompressed, localUncompressed;
    std::string localName;  // defaults to `name`
    std::string localExtra, centralExtra, comment;
    std::uint8_t host = 0;
    std::uint32_t externalAttributes = 0;
    std::string trailer;
};

inline std::string DataDescriptor(std::uint32_t crc, std::uint32_t compressed, std::uint32_t size,
                                  bool withSignature = true) {
    std::string out;
    if (withSignature) PutLittle(out, 0x08074B50, 4);
    PutLittle(out, crc, 4);
    PutLittle(out, compressed, 4);
    PutLittle(out, size, 4);
    return out;
}

// `prefix` goes in front of the archive (an executable stub); positions stay absolute.
inline std::string BuildZip(const std::vector<Entry>& entries, const std::string& archiveComment = "",
                            const std::string& prefix = "") {
    std::string out = prefix;
    std::vector<std::uint32_t> offsets;
    for (const Entry& e : entries) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        const std::string& localName = e.localName.empty() ? e.name : e.localName;
        PutLittle(out, 0x04034B50, 4);
        PutLittle(out, 20, 2);
        PutLittle(out, e.flags, 2);
        PutLittle(out, e.method, 2);
        PutLittle(out, e.dosDateTime, 4);
        PutLittle(out, e.localCrc.value_or(Crc32(e.data)), 4);
        PutLittle(out, e.localCompressed.value_or(static_cast<std::uint32_t>(e.data.size())), 4);
        PutLittle(out, e.localUncompressed.value_or(static_cast<std::uint32_t>(e.data.size())), 4);
        PutLittle(out, localName.size(), 2);
        PutLittle(out, e.localExtra.size(), 2);
        out += localName + e.localExtra + e.data + e.trailer;
    }
    const auto directoryStart = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        PutLittle(out, 0x02014B50, 4);
        out += static_cast<char>(20);
        out += static_cast<char>(e.host);
        PutLittle(out, 20, 2);
        PutLittle(out, e.flags, 2);
        PutLittle(out, e.method, 2);
        PutLittle(out, e.dosDateTime, 4);
        PutLittle(out, Crc32(e.data), 4);
        PutLittle(out, e.data.size(), 4);
        PutLittle(out, e.data.size(), 4);
        PutLittle(out, e.name.size(), 2);
        PutLittle(out, e.centralExtra.size(), 2);
        PutLittle(out, e.comment.size(), 2);
        PutLittle(out, 0, 2);
        PutLittle(out, 0, 2);
        PutLittle(out, e.externalAttributes, 4);
        PutLittle(out, offsets[i], 4);
        out += e.name + e.centralExtra + e.comment;
    }
    const auto directorySize = static_cast<std::uint32_t>(out.size()) - directoryStart;
    PutLittle(out, 0x06054B50, 4);
    PutLittle(out, 0, 4);
    PutLittle(out, entries.size(), 2);
    PutLittle(out, entries.size(), 2);
    PutLittle(out, directorySize, 4);
    PutLittle(out, directoryStart, 4);
    PutLittle(out, archiveComment.size(), 2);
    out += archiveComment;
    return out;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The engine's form of a host path: '\' separators.
inline std::string EnginePath(const std::filesystem::path& path) {
    std::string text = path.string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

inline std::string Fixture(const std::string& set, const std::string& name) {
    return std::string(TEST_DATA_DIR) + "/" + set + "/" + name;
}

// A fresh scratch folder per test. The engine's folder walk moves the current folder and the
// tests drive the window-system hooks: both are put back, and the engine's busy flag cleared,
// when the test ends.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedFolder_ = std::filesystem::current_path();
        char pattern[] = "/tmp/ziptestXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        platform::hooks::Reset();
        zip::State.BusyFlag = false;
    }
    void TearDown() override {
        std::filesystem::current_path(savedFolder_);
        platform::hooks::Reset();
        zip::State.BusyFlag = false;
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // The archive's bytes in a file of the scratch folder; its engine path.
    std::string Archive(const std::string& bytes, const std::string& name = "test.zip") {
        WriteFile(root_ / name, bytes);
        return EnginePath(root_ / name);
    }
    std::string Out(const std::string& relative) { return EnginePath(root_ / "out") + "\\" + relative; }
    std::filesystem::path OutPath(const std::string& relative) { return root_ / "out" / relative; }

    std::filesystem::path root_;
    std::filesystem::path savedFolder_;
};

}  // namespace ziptest
