// The canonical prefix codes of a list of code lengths (RFC 1951, 3.2.2): shorter codes first,
// equal lengths in increasing symbol order. Used to write crafted Deflate and implode streams
// and to walk the engine's decoding tables.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace test_support {

struct PrefixCode {
    std::uint32_t msbFirst = 0;  // as RFC 1951 writes codes: the first bit sent is the highest
    std::uint32_t reading = 0;   // in reading order: the first bit sent is bit 0
    int length = 0;              // 0: the symbol has no code
};

template <typename Length>
std::vector<PrefixCode> CanonicalCodes(const std::vector<Length>& lengths) {
    std::array<std::uint32_t, 18> count{}, next{};
    for (const Length length : lengths) {
        if (length != 0) ++count[static_cast<std::size_t>(length)];
    }
    std::uint32_t code = 0;
    for (int bits = 1; bits <= 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<PrefixCode> codes(lengths.size());
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        const int length = static_cast<int>(lengths[symbol]);
        if (length == 0) continue;
        PrefixCode& c = codes[symbol];
        c.msbFirst = next[length]++;
        for (int i = 0; i < length; ++i) c.reading |= ((c.msbFirst >> i) & 1u) << (length - 1 - i);
        c.length = length;
    }
    return codes;
}

}  // namespace test_support
