// Checks of the file layer's reads, shared by the host and the Windows tests of the read-ahead:
// a byte pattern that tells positions apart, and a read checked against it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace readchecks {

// Bytes that differ from one position to the next over long stretches, so that a read from the
// wrong position cannot give the expected bytes.
inline std::string Pattern(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Reads `count` bytes at the file's position and checks them against `content` at `position`,
// which then moves on by what arrived.
inline void ExpectRead(platform::File file, const std::string& content, std::uint64_t& position, std::uint32_t count) {
    std::vector<char> buffer(count + 1, '\x5A');
    std::uint32_t got = 12345;
    ASSERT_EQ(platform::ReadFile(file, buffer.data(), count, got), 0u);
    const std::uint64_t available = position < content.size() ? content.size() - position : 0;
    ASSERT_EQ(got, std::min<std::uint64_t>(count, available)) << "at " << position << ", " << count << " asked";
    const auto start = static_cast<std::size_t>(std::min<std::uint64_t>(position, content.size()));
    ASSERT_EQ(std::string(buffer.data(), got), content.substr(start, got))
        << "at " << position << ", " << count << " asked";
    EXPECT_EQ(buffer[got], '\x5A') << "nothing is written past what arrived";
    position += got;
}

}  // namespace readchecks
