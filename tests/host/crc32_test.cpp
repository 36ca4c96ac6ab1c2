// CRC-32: known values, then the slicing tables (the fallback), the folding path (where this
// processor has it) and the dispatching Update against zlib's crc32 on every length 0..300 at
// sixteen alignments, on single set bits, on large buffers and in chained calls; and UpdateCrc
// on the extraction state.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zip/unzip/crc32.h"
#include "zip/unzip/streams.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using UpdateFunction = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t);

struct Method {
    const char* name;
    UpdateFunction update;
};

// Every method this processor can run. The tables are always there, so the fallback is always
// checked on its own, whatever Update picks here.
std::vector<Method> Methods() {
    std::vector<Method> methods = {{"tables", zip::crc32::UpdateWithTables}, {"update", zip::crc32::Update}};
    if (zip::crc32::FoldingAvailable()) methods.push_back({"folding", zip::crc32::UpdateWithFolding});
    return methods;
}

// The CRC as ZIP stores it, continuing from `previous` (a finished CRC, 0 to start).
std::uint32_t Crc(UpdateFunction update, const std::uint8_t* bytes, std::size_t count, std::uint32_t previous = 0) {
    return ~update(~previous, bytes, count);
}

// zlib's crc32, the independent oracle.
std::uint32_t Oracle(const std::uint8_t* bytes, std::size_t count, std::uint32_t previous = 0) {
    return static_cast<std::uint32_t>(crc32(previous, bytes, static_cast<uInt>(count)));
}

Bytes RandomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

Bytes Repeat(const std::string& piece, std::size_t times) {
    Bytes bytes;
    for (std::size_t i = 0; i < times; ++i) bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

TEST(Crc32Test, KnownValues) {
    Bytes ascending;
    for (int round = 0; round < 4; ++round) {
        for (int b = 0; b < 256; ++b) ascending.push_back(static_cast<std::uint8_t>(b));
    }
    const struct {
        const char* name;
        Bytes bytes;
        std::uint32_t crc;
    } cases[] = {
        {"empty", {}, 0x00000000u},
        {"a", Repeat("a", 1), 0xE8B7BE43u},
        {"abc", Repeat("abc", 1), 0x352441C2u},
        {"check", Repeat("123456789", 1), 0xCBF43926u},
        {"fox", Repeat("The quick brown fox jumps over the lazy dog", 1), 0x414FA339u},
        // From here on long enough for the folding path.
        {"check x10", Repeat("123456789", 10), 0xDF68476Au},
        {"64 zeros", Bytes(64, 0x00), 0x758D6336u},
        {"0..255 x4", ascending, 0xB70B4C26u},
        {"4096 x FF", Bytes(4096, 0xFF), 0xF154670Au},
    };
    for (const Method& method : Methods()) {
        for (const auto& c : cases) {
            EXPECT_EQ(Crc(method.update, c.bytes.data(), c.bytes.size()), c.crc) << method.name << ", " << c.name;
        }
    }
}

// Lengths around every boundary of the folding code (the 64-byte start, the 16-byte blocks and
// the tail) and the sixteen positions of the start within a 16-byte line, from a finished CRC
// of 0 and from an arbitrary one.
TEST(Crc32Test, EveryLengthUpTo300AtEveryAlignment) {
    const Bytes buffer = RandomBytes(300 + 16, 1);
    for (const Method& method : Methods()) {
        for (std::size_t offset = 0; offset < 16; ++offset) {
            for (std::size_t length = 0; length <= 300; ++length) {
                const std::uint8_t* start = buffer.data() + offset;
                for (const std::uint32_t previous : {0x00000000u, 0x9E3779B9u}) {
                    ASSERT_EQ(Crc(method.update, start, length, previous), Oracle(start, length, previous))
                        << method.name << ", offset " << offset << ", length " << length << ", previous " << previous;
                }
            }
        }
    }
}

// One set bit at each of the 2048 positions of a 256-byte buffer: each position stands for its
// own power of x, so a wrong folding constant or reduction step shows up at some position.
TEST(Crc32Test, SingleSetBits) {
    for (const Method& method : Methods()) {
        for (std::size_t bit = 0; bit < 256 * 8; ++bit) {
            Bytes buffer(256, 0x00);
            buffer[bit / 8] = static_cast<std::uint8_t>(1u << (bit % 8));
            ASSERT_EQ(Crc(method.update, buffer.data(), buffer.size()), Oracle(buffer.data(), buffer.size()))
                << method.name << ", bit " << bit;
        }
    }
}

TEST(Crc32Test, LargeBuffers) {
    const Bytes buffer = RandomBytes((3u << 20) + 64, 2);
    const std::size_t lengths[] = {32768, 32769, 65536 + 15, 100003, 1u << 20, (3u << 20) + 7};
    for (const Method& method : Methods()) {
        for (const std::size_t length : lengths) {
            for (const std::size_t offset : {0, 1, 7, 13}) {
                const std::uint8_t* start = buffer.data() + offset;
                EXPECT_EQ(Crc(method.update, start, length), Oracle(start, length))
                    << method.name << ", length " << length << ", offset " << offset;
            }
        }
    }
}

// Pieces of random sizes, small and large, chained through the register, with each method
// alone and with the methods taking turns: the registers they hand over are the same.
TEST(Crc32Test, ChainedCallsEqualOneCall) {
    const Bytes buffer = RandomBytes(200000, 3);
    const std::uint32_t expected = Oracle(buffer.data(), buffer.size());
    const std::vector<Method> methods = Methods();
    std::mt19937 random(4);
    for (std::size_t pass = 0; pass <= methods.size(); ++pass) {
        const bool alternate = pass == methods.size();
        std::uint32_t crc = 0xFFFFFFFFu;
        std::size_t position = 0;
        std::size_t turn = 0;
        while (position < buffer.size()) {
            const std::size_t limit = random() % 4 == 0 ? 40000 : 100;
            const std::size_t size = std::min<std::size_t>(random() % (limit + 1), buffer.size() - position);
            const Method& method = methods[alternate ? turn++ % methods.size() : pass];
            crc = method.update(crc, buffer.data() + position, size);
            position += size;
        }
        EXPECT_EQ(~crc, expected) << (alternate ? "alternating" : methods[pass].name);
    }
}

// UpdateCrc folds into State.RunningCrc as ExtractEntry uses it; counts of 0 and below leave the
// register alone.
TEST(Crc32Test, UpdateCrcFoldsIntoTheRunningRegister) {
    const Bytes buffer = RandomBytes(3 * zip::WindowSize + 123, 5);
    const std::uint32_t saved = zip::State.RunningCrc;
    zip::State.RunningCrc = 0xFFFFFFFFu;
    std::size_t position = 0;
    for (const std::int32_t count : {zip::WindowSize, 0, 17, -5, zip::WindowSize, 1, zip::WindowSize - 18, 123}) {
        zip::UpdateCrc(buffer.data() + position, count);
        if (count > 0) position += static_cast<std::size_t>(count);
    }
    ASSERT_EQ(position, buffer.size());
    EXPECT_EQ(~zip::State.RunningCrc, Oracle(buffer.data(), buffer.size()));
    zip::State.RunningCrc = saved;
}

}  // namespace
