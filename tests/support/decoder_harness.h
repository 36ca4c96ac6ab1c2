// Test support for the decoders: a bit writer for crafted streams, a runner that opens
// ExtractionState as entry extraction does and calls one decoder on a compressed stream held in
// a temporary file, and the run of a decoder on every entry of the legacy fixture archives.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "platform/host_hooks.h"
#include "tests/support/archive_reader.h"
#include "tests/support/reference_crc.h"
#include "zip/unzip/decoders.h"
#include "zip/unzip/gears.h"
#include "zip/unzip/results.h"
#include "zip/unzip/streams.h"

namespace legacy_test {

using Bytes = std::vector<std::uint8_t>;

// Packs values least significant bit first, as the decoders read them.
class BitWriter {
public:
    void Put(std::uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i) PutBit((value >> i) & 1);
    }
    void PutBit(std::uint32_t bit) {
        if (used_ == 0) bytes_.push_back(0);
        bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (bit & 1) << used_);
        used_ = (used_ + 1) % 8;
    }
    void PutByte(std::uint8_t byte) { Put(byte, 8); }
    std::size_t BitCount() const { return bytes_.size() * 8 - (used_ == 0 ? 0 : 8 - used_); }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    int used_ = 0;  // bits used in the last byte; 0 = it is full (or there is none)
};

// Named after the process, so that test programs running side by side (two builds' tests, a
// sanitized run) do not write each other's files.
inline std::string TempPath(const std::string& name) {
    return testing::TempDir() + "legacy_" + std::to_string(getpid()) + "_" + name;
}

inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::uint32_t Crc32(const Bytes& bytes) { return test_support::ReferenceCrc32(bytes); }

struct Entry {
    std::int32_t compressedSize = 0;
    std::int32_t uncompressedSize = 0;
    std::uint16_t flags = 0;
};

struct RunOptions {
    std::uint32_t dataOffset = 0;     // where the compressed data starts in the input file
    bool failWrites = false;          // the output file refuses every write
    bool abortAtFirstRefill = false;  // the polled abort key is down from the first block on
};

inline RunOptions DataAt(std::uint32_t offset) {
    RunOptions options;
    options.dataOffset = offset;
    return options;
}
inline RunOptions FailingWrites() {
    RunOptions options;
    options.failWrites = true;
    return options;
}
inline RunOptions AbortAtFirstRefill() {
    RunOptions options;
    options.abortAtFirstRefill = true;
    return options;
}

struct DecodeRun {
    zip::ExtractResult result{-100};  // no decoder ran
    Bytes output;
    std::uint32_t crc = 0;  // RunningCrc, complemented: the CRC-32 of the bytes flushed
};

// Opens ExtractionState for one entry as ExtractEntry does (BeginEntry), runs the decoder over `inputPath`
// from `options.dataOffset`, and collects what it wrote.
inline DecodeRun RunDecoderOnFile(const std::string& inputPath, const Entry& entry,
                                  const std::function<zip::ExtractResult()>& decoder, const RunOptions& options = {}) {
    using zip::State;
    DecodeRun run;
    const std::string outputPath = TempPath("output.bin");
    platform::hooks::Reset();

    zip::EntryStart start;
    EXPECT_EQ(platform::OpenForReading(inputPath.c_str(), start.ArchiveFile), 0u);
    EXPECT_EQ(platform::SeekFile(start.ArchiveFile, options.dataOffset), 0u);
    if (options.failWrites) {
        WriteFileBytes(outputPath, {});
        EXPECT_EQ(platform::OpenForReading(outputPath.c_str(), start.OutputFile), 0u);
    } else {
        EXPECT_EQ(platform::CreateForWriting(outputPath.c_str(), start.OutputFile), 0u);
    }
    start.CompressedSize = entry.compressedSize;
    start.UncompressedSize = entry.uncompressedSize;
    start.EntryFlags = entry.flags;
    if (options.abortAtFirstRefill) start.ProgressTag = 0x1B;
    zip::BeginEntry(start);
    if (options.abortAtFirstRefill) {
        // The first refill then sees a new percentage (0 against -1) and polls the key.
        State.LastPercent = -1;
        platform::hooks::keyIsDown = [](int) { return true; };
    }
    State.InputBuffer.fill(0);  // filler after the end of the input is then the same in every test

    run.result = decoder();

    State.RunningCrc ^= 0xFFFFFFFF;
    run.crc = State.RunningCrc;
    platform::CloseFile(State.ArchiveFile);
    platform::CloseFile(State.OutputFile);
    State.OutputWindow.reset();
    platform::hooks::Reset();
    run.output = ReadFileBytes(outputPath);
    std::remove(outputPath.c_str());
    return run;
}

// Runs the decoder on a crafted stream. The stream is followed by `trailing` bytes of 0xFF
// that stand for what follows an entry in an archive (they are read only as look-ahead).
inline DecodeRun RunDecoder(const Bytes& compressed, Entry entry, const std::function<zip::ExtractResult()>& decoder,
                            const RunOptions& options = {}, std::size_t trailing = 16) {
    const std::string inputPath = TempPath("input.bin");
    Bytes file = compressed;
    file.insert(file.end(), trailing, 0xFF);
    WriteFileBytes(inputPath, file);
    DecodeRun run = RunDecoderOnFile(inputPath, entry, decoder, options);
    std::remove(inputPath.c_str());
    return run;
}

// Every entry of every fixture archive under tests/data/legacy whose method `wanted` accepts
// decodes with `decode` (given the method) to its recorded size and CRC-32.
inline void CheckFixtureEntries(const std::function<bool(std::uint16_t method)>& wanted,
                                const std::function<zip::ExtractResult(std::uint16_t method)>& decode) {
    const std::string root = std::string(TEST_DATA_DIR) + "/legacy/";
    std::ifstream manifest(root + "MANIFEST.tsv");
    ASSERT_TRUE(manifest.good());
    std::vector<std::string> archives;
    for (std::string line; std::getline(manifest, line);) {
        const std::string archive = line.substr(0, line.find('\t'));
        if (archive != "archive" && (archives.empty() || archives.back() != archive)) archives.push_back(archive);
    }
    int checked = 0;
    for (const std::string& archive : archives) {
        for (const test_support::ArchiveEntry& entry : test_support::ListEntries(ReadFileBytes(root + archive))) {
            if (!wanted(entry.method)) continue;
            SCOPED_TRACE(archive + " " + entry.name);
            const DecodeRun run = RunDecoderOnFile(
                root + archive, {entry.compressedSize, entry.uncompressedSize, entry.flags},
                [&] { return decode(entry.method); }, DataAt(entry.dataOffset));
            EXPECT_EQ(run.result, zip::ExtractOk);
            EXPECT_EQ(run.output.size(), static_cast<std::size_t>(entry.uncompressedSize));
            EXPECT_EQ(run.crc, entry.crc);
            EXPECT_EQ(Crc32(run.output), entry.crc);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

// What one run of a decoder leaves observable, beside its output: for the comparison of a
// decoder's fast loop with its plain bit reader.
struct RunObservation {
    DecodeRun run;
    std::int32_t compressedRead = 0;
    int pumps = 0;
    int polls = 0;
    std::uint32_t following = 0;  // the 32 bits behind the data, byte-aligned, after a successful run
};

// Runs `decoder` on `file` (the compressed data from its first byte; `entry` gives the sizes
// and flags) and records what it left observable. With abortAtPoll > 0 the polled abort key is
// down from that poll on.
inline RunObservation ObserveRun(const Bytes& file, const Entry& entry,
                                 const std::function<zip::ExtractResult()>& decoder, int abortAtPoll = 0) {
    RunObservation o;
    o.run = RunDecoder(
        file, entry,
        [&] {
            // A clock a drain interval later at each reading: every pump point drains and counts.
            platform::hooks::SetSteppingClock(zip::DrainIntervalMilliseconds);
            zip::State.LastDrainTime = 0;
            platform::hooks::drainMessageQueue = [&](std::uint16_t) { ++o.pumps; };
            if (abortAtPoll > 0) {
                zip::State.ProgressTag = 0x1B;
                platform::hooks::keyIsDown = [&](int) { return ++o.polls >= abortAtPoll; };
            }
            const zip::ExtractResult result = decoder();
            o.compressedRead = zip::State.CompressedRead;
            if (result == zip::ExtractOk) {
                zip::DropBits(static_cast<std::uint8_t>(zip::State.BitCount % 8));
                zip::NeedBits(16);
                o.following = zip::State.BitBuffer & 0xFFFF;
                zip::DropBits(16);
                zip::NeedBits(16);
                o.following |= (zip::State.BitBuffer & 0xFFFF) << 16;
                zip::DropBits(16);
            }
            return result;
        },
        {}, 0);
    return o;
}

inline void ExpectSameObservations(const RunObservation& fast, const RunObservation& plain) {
    EXPECT_EQ(fast.run.result, plain.run.result);
    EXPECT_TRUE(fast.run.output == plain.run.output);
    EXPECT_EQ(fast.run.crc, plain.run.crc);
    EXPECT_EQ(fast.compressedRead, plain.compressedRead);
    EXPECT_EQ(fast.pumps, plain.pumps);
    EXPECT_EQ(fast.polls, plain.polls);
    EXPECT_EQ(fast.following, plain.following);
}

// One of the four forms in which a comparison of a decoder's gears runs a stream: 0 intact,
// 1 damaged (one to four bits flipped), 2 cut short (the entry's compressed size follows; with
// `overstate`, every other time the size claims up to 5000 bytes more than there are instead),
// 3 intact with the abort key down from a random poll on. The file is the data with 64 random
// bytes behind it.
struct StreamForm {
    Bytes file;
    Entry entry;
    int abortAtPoll = 0;
};

inline StreamForm FormOfStream(Bytes data, Entry entry, int form, std::mt19937& random, bool overstate = false) {
    StreamForm f;
    switch (form) {
    case 0: break;
    case 1:
        for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
            data[random() % data.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        }
        break;
    case 2:
        if (!overstate || random() % 2 == 0) {
            data.resize(random() % data.size());
            entry.compressedSize = static_cast<std::int32_t>(data.size());
        } else {
            entry.compressedSize += static_cast<std::int32_t>(random() % 5000);
        }
        break;
    case 3: f.abortAtPoll = 1 + static_cast<int>(random() % 5); break;
    }
    for (int k = 0; k < 64; ++k) data.push_back(static_cast<std::uint8_t>(random()));
    f.file = std::move(data);
    f.entry = entry;
    return f;
}

// Runs `decoder` on `form` in the fast gear `fast` and in the plain gear, expects them to leave
// the same observations, and returns the fast run's. The decoders are left in the best gear.
inline RunObservation CompareGears(const StreamForm& form, const std::function<zip::ExtractResult()>& decoder,
                                   zip::Gear fast = zip::BestGear()) {
    EXPECT_TRUE(zip::SetGear(fast));
    const RunObservation fastRun = ObserveRun(form.file, form.entry, decoder, form.abortAtPoll);
    zip::SetGear(zip::Gear::Plain);
    const RunObservation plainRun = ObserveRun(form.file, form.entry, decoder, form.abortAtPoll);
    zip::SetGear(zip::BestGear());
    ExpectSameObservations(fastRun, plainRun);
    return fastRun;
}

// The compressed data of every entry of the legacy fixture archives whose method `wanted`
// accepts, with the entry's sizes and flags.
struct FixtureStream {
    std::uint16_t method = 0;
    Entry entry;
    Bytes data;
};
inline std::vector<FixtureStream> FixtureStreams(const std::function<bool(std::uint16_t method)>& wanted) {
    const std::string root = std::string(TEST_DATA_DIR) + "/legacy/";
    std::ifstream manifest(root + "MANIFEST.tsv");
    std::vector<std::string> archives;
    for (std::string line; std::getline(manifest, line);) {
        const std::string archive = line.substr(0, line.find('\t'));
        if (archive != "archive" && (archives.empty() || archives.back() != archive)) archives.push_back(archive);
    }
    std::vector<FixtureStream> streams;
    for (const std::string& archive : archives) {
        const Bytes bytes = ReadFileBytes(root + archive);
        for (const test_support::ArchiveEntry& entry : test_support::ListEntries(bytes)) {
            if (!wanted(entry.method)) continue;
            FixtureStream s;
            s.method = entry.method;
            s.entry = {entry.compressedSize, entry.uncompressedSize, entry.flags};
            s.data.assign(bytes.begin() + entry.dataOffset,
                          bytes.begin() + std::min<std::size_t>(bytes.size(), entry.dataOffset + entry.compressedSize));
            streams.push_back(std::move(s));
        }
    }
    return streams;
}

}  // namespace legacy_test
