// Helpers of the directory reader, extraction and driver tests: the crafted-archive writer of
// tests/support, file helpers, and a scratch folder that restores the current folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine_path.h"
#include "platform/host_hooks.h"
#include "tests/support/zip_writer.h"
#include "zip/unzip/streams.h"

namespace ziptest {

using platform::EnginePath;
using test_support::BuildZip;
using test_support::DataDescriptor;
using test_support::Entry;
using test_support::PutLittle;

inline std::uint32_t Crc32(const std::string& bytes) { return test_support::ReferenceCrc32(bytes); }

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Fixture(const std::string& set, const std::string& name) {
    return std::string(TEST_DATA_DIR) + "/" + set + "/" + name;
}

// A fresh scratch folder per test. The engine's folder walk moves the current folder and the
// tests drive the window-system hooks: both are put back, and the engine's busy flag cleared,
// when the test ends. Each test starts with the message queue's last drain at tick 0.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedFolder_ = std::filesystem::current_path();
        char pattern[] = "/tmp/ziptestXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        platform::hooks::Reset();
        zip::State.BusyFlag = false;
        zip::State.LastDrainTime = 0;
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
