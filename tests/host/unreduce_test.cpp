// Unreduce (methods 2 to 5): real PKZIP 0.80 and generated streams, and crafted streams.
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "tests/support/decoder_harness.h"
#include "zip/unzip/table_blocks.h"
#include "zip/unzip/unreduce_internal.h"

namespace {

using namespace legacy_test;

// Writes a reduced stream: the follower sets, then bytes coded against the set of the byte
// before them (the first stage); the expander's escapes are written as plain bytes.
class ReduceWriter {
public:
    explicit ReduceWriter(std::map<int, Bytes> sets = {}) : sets_(std::move(sets)) {
        for (int value = 255; value >= 0; --value) {
            const Bytes& set = sets_[value];
            bits_.Put(static_cast<std::uint32_t>(set.size()), 6);
            for (std::uint8_t follower : set) bits_.PutByte(follower);
        }
    }
    ReduceWriter& Byte(std::uint8_t byte) {
        const Bytes& set = sets_[last_];
        if (!set.empty()) {
            int index = 0;
            while (index < static_cast<int>(set.size()) && set[index] != byte) ++index;
            if (index < static_cast<int>(set.size())) {
                FollowerIndex(index);
                last_ = byte;
                return *this;
            }
            bits_.PutBit(1);
        }
        bits_.PutByte(byte);
        last_ = byte;
        return *this;
    }
    ReduceWriter& Literals(const Bytes& bytes) {
        for (std::uint8_t b : bytes) Byte(b);
        return *this;
    }
    // A 0 flag and a raw index into the set of the last byte, which decodes to `decoded`.
    ReduceWriter& FollowerIndex(int index, std::uint8_t decoded) {
        FollowerIndex(index);
        last_ = decoded;
        return *this;
    }
    // Escape 144, V, [extra length byte], distance byte.
    ReduceWriter& Copy(std::uint8_t v, int extra, std::uint8_t distanceByte) {
        Byte(144).Byte(v);
        if (extra >= 0) Byte(static_cast<std::uint8_t>(extra));
        return Byte(distanceByte);
    }
    const Bytes& bytes() const { return bits_.bytes(); }

private:
    void FollowerIndex(int index) {
        bits_.PutBit(0);
        bits_.Put(static_cast<std::uint32_t>(index), zip::FollowerIndexBits[sets_[last_].size()]);
    }
    std::map<int, Bytes> sets_;
    BitWriter bits_;
    int last_ = 0;
};

DecodeRun Decode(int method, const Bytes& stream, std::int32_t uncompressed, const RunOptions& options = {},
                 std::size_t trailing = 16) {
    return RunDecoder(
        stream, {static_cast<std::int32_t>(stream.size()), uncompressed, 0}, [method] { return zip::Unreduce(method); },
        options, trailing);
}

// Bytes 1..143 and 145..255 in a scrambled order: history without escapes.
Bytes History(std::size_t n) {
    Bytes bytes;
    std::uint32_t x = 12345;
    while (bytes.size() < n) {
        x = x * 1103515245 + 12345;
        const auto b = static_cast<std::uint8_t>(x >> 16);
        if (b != 144 && b != 0) bytes.push_back(b);
    }
    return bytes;
}

// What a copy appends, byte by byte from `distance` back (zeros before the start).
void AppendCopy(Bytes& output, int distance, int length) {
    for (int i = 0; i < length; ++i) {
        const std::ptrdiff_t from = static_cast<std::ptrdiff_t>(output.size()) - distance;
        output.push_back(from >= 0 ? output[static_cast<std::size_t>(from)] : 0);
    }
}

TEST(Unreduce, FixtureArchivesDecodeToTheirCrc) {
    CheckFixtureEntries([](std::uint16_t method) { return method >= 2 && method <= 5; },
                        [](std::uint16_t method) { return zip::Unreduce(method); });
}

TEST(Unreduce, EachFactorsLongestLengthAndDistance) {
    struct Case {
        int method;
        int longestLength;
        int longestDistance;
    };
    for (const Case c : {Case{2, 385, 512}, Case{3, 321, 1024}, Case{4, 289, 2048}, Case{5, 273, 4096}}) {
        SCOPED_TRACE(c.method);
        Bytes expected = History(5000);
        ReduceWriter writer;
        writer.Literals(expected).Copy(0xFF, 255, 0xFF);  // every length and distance bit set
        AppendCopy(expected, c.longestDistance, c.longestLength);
        const DecodeRun run = Decode(c.method, writer.bytes(), static_cast<std::int32_t>(expected.size()));
        EXPECT_EQ(run.result, zip::ExtractOk);
        EXPECT_EQ(run.output, expected);
    }
}

TEST(Unreduce, CopyFields) {
    struct Case {
        const char* name;
        int method;
        std::uint8_t v;
        int extra;  // -1: none
        std::uint8_t distanceByte;
        int length;
        int distance;
    };
    const Case cases[] = {
        {"factor 1, V = 127: the extra byte adds to the length", 2, 127, 10, 5, 127 + 10 + 3, 6},
        {"factor 1, V = 126: no extra byte", 2, 126, -1, 5, 126 + 3, 6},
        {"factor 1, V = 128: the top bit is the distance's high part", 2, 128, -1, 0, 3, 257},
        {"factor 4, V = 0xF2, distance byte 16", 5, 0xF2, -1, 16, 5, 3857},
        {"factor 2, V = 0x3F: extra byte 0", 3, 0x3F, 0, 7, 66, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes expected = History(4000);
        ReduceWriter writer;
        writer.Literals(expected).Copy(c.v, c.extra, c.distanceByte);
        AppendCopy(expected, c.distance, c.length);
        const DecodeRun run = Decode(c.method, writer.bytes(), static_cast<std::int32_t>(expected.size()));
        EXPECT_EQ(run.result, zip::ExtractOk);
        EXPECT_EQ(run.output, expected);
    }
}

TEST(Unreduce, EscapedEscapeAndFollowerSets) {
    // 144 0 writes 144; the next byte is read with the set of 0, the value just read.
    ReduceWriter writer({{0, {'Q'}}, {'A', {'X', 'Y', 'Z'}}});
    writer.Byte('A').Byte(144).Byte(0).Byte('Q');
    // A set of 3 is indexed with 2 bits; index 3 lies beyond it and reads 0.
    writer.Byte('A').FollowerIndex(3, 0).Byte('Q');
    // A byte outside a non-empty set: flag 1 and 8 plain bits.
    writer.Byte('A').Byte('B');
    const Bytes expected = {'A', 144, 'Q', 'A', 0, 'Q', 'A', 'B'};
    const DecodeRun run = Decode(2, writer.bytes(), static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(run.result, zip::ExtractOk);
    EXPECT_EQ(run.output, expected);
}

TEST(Unreduce, CopiesBeforeTheStartAndAcrossTheWindowEnd) {
    struct Case {
        const char* name;
        std::size_t literals;
        int length;
        int distance;
    };
    const Case cases[] = {
        {"before the first byte: zeros", 2, 5, 10},
        {"partly before the first byte, then from the start of the window", 2, 6, 4},
        {"after a flush, from the end of the window into its start", 16390, 8, 10},
        {"after a flush, overlapping the window end", 16384 + 3, 12, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes expected = History(c.literals);
        ReduceWriter writer;
        // Factor 4: V = length - 3 in the low nibble, distance - 1 = high nibble * 256 + byte.
        const int d = c.distance - 1;
        writer.Literals(expected).Copy(static_cast<std::uint8_t>((d >> 8) << 4 | (c.length - 3)), -1,
                                       static_cast<std::uint8_t>(d));
        AppendCopy(expected, c.distance, c.length);
        const DecodeRun run = Decode(5, writer.bytes(), static_cast<std::int32_t>(expected.size()));
        EXPECT_EQ(run.result, zip::ExtractOk);
        EXPECT_EQ(run.output, expected);
    }
}

TEST(Unreduce, EndOfTheEntry) {
    ReduceWriter writer;
    writer.Byte('a').Copy(0x02, -1, 0);  // distance 1, length 5
    const Bytes stream = writer.bytes();

    // A last copy that runs past the uncompressed size is written whole.
    EXPECT_EQ(Decode(5, stream, 3).output, Bytes(6, 'a'));

    // Input that ends early: what was decoded is flushed, and the result is left to the CRC.
    const DecodeRun early = Decode(5, stream, 1000, {}, 0);
    EXPECT_EQ(early.result, zip::ExtractOk);
    ASSERT_GE(early.output.size(), 6u);
    EXPECT_EQ(Bytes(early.output.begin(), early.output.begin() + 6), Bytes(6, 'a'));

    // Deferred sizes: decoding goes on until the input is exhausted.
    const DecodeRun deferred =
        RunDecoder(stream, {zip::UnknownSizeMark, zip::UnknownSizeMark, 8}, [] { return zip::Unreduce(5); });
    EXPECT_EQ(deferred.result, zip::ExtractOk);
    EXPECT_GE(deferred.output.size(), 6u);
}

// The follower sets come from the decoders' table allocator; these tests count its blocks.
struct CountedBlocks {
    static inline int allocated = 0;
    static inline int alive = 0;
    static inline bool fail = false;
    static void* Allocate(std::size_t size) {
        if (fail) return nullptr;
        ++allocated;
        ++alive;
        return std::malloc(size);
    }
    static void Release(void* block) {
        if (block != nullptr) --alive;
        std::free(block);
    }
};

TEST(Unreduce, FailuresReleaseTheFollowerSets) {
    const zip::TableBlockAllocator saved = zip::TableBlocks;
    zip::TableBlocks = {CountedBlocks::Allocate, CountedBlocks::Release};
    const Bytes expected = History(20000);
    ReduceWriter writer;
    writer.Literals(expected);
    const std::int32_t size = static_cast<std::int32_t>(expected.size());

    const DecodeRun failed = Decode(3, writer.bytes(), size, FailingWrites());
    EXPECT_EQ(failed.result, zip::ExtractWriteFailed);
    EXPECT_EQ(CountedBlocks::allocated, 1);
    EXPECT_EQ(CountedBlocks::alive, 0);

    // An abort request stops the entry, as in the other decoders, without the last flush.
    const DecodeRun aborted = Decode(3, writer.bytes(), size, AbortAtFirstRefill());
    EXPECT_EQ(aborted.result, zip::ExtractAborted);
    EXPECT_TRUE(aborted.output.empty());
    EXPECT_EQ(CountedBlocks::allocated, 2);
    EXPECT_EQ(CountedBlocks::alive, 0);

    // Without memory for the sets the entry cannot be decoded.
    CountedBlocks::fail = true;
    EXPECT_EQ(Decode(3, writer.bytes(), size).result, zip::ExtractReadFailed);
    CountedBlocks::fail = false;
    zip::TableBlocks = saved;
}

// The fast gear must be invisible: on generated, random, fixture, damaged and cut streams, and
// with aborts, every run gives the same result, output, input blocks read, message pumps,
// progress polls and reader position as the plain bit reader.
TEST(Unreduce, FastGearMatchesThePlainBitReader) {
    std::mt19937 random(91);
    struct Stream {
        int method;
        Entry entry;
        Bytes data;
    };
    std::vector<Stream> streams;
    for (const FixtureStream& f : FixtureStreams([](std::uint16_t method) { return method >= 2 && method <= 5; })) {
        streams.push_back({f.method, f.entry, f.data});
    }
    for (int i = 0; i < 24; ++i) {
        // Follower sets of random sizes, then bytes drawn mostly from them, with escapes and copies.
        std::map<int, Bytes> sets;
        for (int value = 0; value < 256; ++value) {
            Bytes set(random() % 64);
            for (auto& b : set) b = static_cast<std::uint8_t>(random() % 24 == 0 ? 144 : random());
            sets[value] = set;
        }
        ReduceWriter writer(sets);
        std::uint8_t last = 0;
        const std::size_t count = 1 + random() % 40000;
        std::size_t produced = 0;
        for (std::size_t n = 0; n < count; ++n) {
            const Bytes& set = sets[last];
            std::uint8_t b =
                !set.empty() && random() % 4 != 0 ? set[random() % set.size()] : static_cast<std::uint8_t>(random());
            if (b == 144 && random() % 2 == 0) {
                writer.Copy(static_cast<std::uint8_t>(1 + random() % 255), random() % 3 == 0 ? int(random() % 256) : -1,
                            static_cast<std::uint8_t>(random()));
                last = 0;
                produced += 3;
                continue;
            }
            writer.Byte(b);
            last = b;
            ++produced;
        }
        const int method = 2 + static_cast<int>(random() % 4);
        streams.push_back({method,
                           {static_cast<std::int32_t>(writer.bytes().size()), static_cast<std::int32_t>(produced), 0},
                           writer.bytes()});
        // Any bits are a valid stream.
        Bytes noise(1 + random() % 30000);
        for (auto& b : noise) b = static_cast<std::uint8_t>(random());
        streams.push_back({method,
                           {static_cast<std::int32_t>(noise.size()), static_cast<std::int32_t>(random() % 100000), 0},
                           noise});
    }

    int round = 0;
    for (const Stream& original : streams) {
        for (int variant = 0; variant < 4; ++variant, ++round) {
            const StreamForm form = FormOfStream(original.data, original.entry, variant, random);
            SCOPED_TRACE("round " + std::to_string(round));
            CompareGears(form, [&] { return zip::Unreduce(original.method); });
        }
    }
}

}  // namespace
