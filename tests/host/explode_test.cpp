// Explode (method 6): real PKZIP 1.10 and generated streams, and crafted streams.
#include <algorithm>
#include <random>
#include <string>

#include "tests/support/decoder_harness.h"
#include "tests/support/canonical_codes.h"

namespace {

using namespace legacy_test;
using Lengths = std::vector<int>;

// Bit 1 of the entry's flags: with it set, Copy writes 7 raw low bits of the distance instead of
// 6, which doubles the reach from 4096 to 8192.
constexpr std::uint16_t Flag8K = 2;
// Bit 2 of the flags: literals are coded with a tree of their own, and the shortest copy is 3
// bytes instead of 2.
constexpr std::uint16_t FlagLiteralTree = 4;

// A tree description: runs of up to 16 equal lengths, one byte each, behind a count byte.
Bytes Describe(const Lengths& lengths) {
    Bytes description(1);  // the count byte, filled in below
    for (std::size_t i = 0; i < lengths.size();) {
        std::size_t run = 1;
        while (i + run < lengths.size() && run < 16 && lengths[i + run] == lengths[i]) ++run;
        // The high four bits hold the run minus 1, the low four the code length minus 1, so both
        // range over 1..16. Sixteen symbols of 6 bits give 15 << 4 | 5 = 0xF5.
        description.push_back(static_cast<std::uint8_t>((run - 1) << 4 | (lengths[i] - 1)));
        i += run;
    }
    // The count byte holds the number of run bytes minus 1, and size() counts the count byte too,
    // hence minus 2. 64 sixes give four run bytes, a size of 5 and a count of 3.
    description[0] = static_cast<std::uint8_t>(description.size() - 2);
    return description;
}

// Writes an imploded entry: the tree descriptions, then literals and copies with the codes
// bit-inverted, as the stream stores them.
class ImplodeWriter {
public:
    // The defaults are complete codes with equal lengths: 64 codes of 6 bits, 256 of 8 bits. The
    // distance lengths come first in the parameters, but the stream holds the trees in the order
    // literal, length, distance.
    ImplodeWriter(std::uint16_t flags, Lengths distanceLengths = Lengths(64, 6),
                  Lengths literalLengths = Lengths(256, 8), Lengths lengthLengths = Lengths(64, 6))
        : flags_(flags),
          literals_(std::move(literalLengths)),
          lengths_(std::move(lengthLengths)),
          distances_(std::move(distanceLengths)) {
        // Without the flag no literal tree is in the stream, and the literal lengths passed in
        // have no effect.
        if (LiteralTree()) Append(Describe(literals_));
        Append(Describe(lengths_));
        Append(Describe(distances_));
    }
    // A 1 bit announces a literal, a 0 bit a copy. The byte follows as a code if there is a
    // literal tree, otherwise as eight plain bits.
    ImplodeWriter& Literal(std::uint8_t byte) {
        bits_.PutBit(1);
        if (LiteralTree()) {
            PutCode(literals_, byte);
        } else {
            bits_.PutByte(byte);
        }
        return *this;
    }
    ImplodeWriter& Literals(const Bytes& bytes) {
        for (std::uint8_t b : bytes) Literal(b);
        return *this;
    }
    // Writes the distance minus 1 in two parts, the low bits plain and the upper six as a code,
    // then the length. Distance 8192 with Flag8K is 8191 = 63 * 128 + 127: low bits 127, symbol
    // 63. The distance must lie within the reach of the flags and the length must not be below the
    // shortest copy, or the symbol is out of range.
    ImplodeWriter& Copy(int distance, int length) {
        bits_.PutBit(0);
        const int lowBits = (flags_ & Flag8K) ? 7 : 6;
        bits_.Put(static_cast<std::uint32_t>(distance - 1) & ((1u << lowBits) - 1), lowBits);
        PutCode(distances_, (distance - 1) >> lowBits);
        const int symbol = length - (LiteralTree() ? 3 : 2);
        PutCode(lengths_, std::min(symbol, 63));
        // Symbol 63 is followed by an extra byte even when that byte is 0. With a literal tree,
        // length 65 is symbol 62 alone, 66 is symbol 63 and byte 0, and 321 is symbol 63 and byte
        // 255.
        if (symbol >= 63) bits_.PutByte(static_cast<std::uint8_t>(symbol - 63));
        return *this;
    }
    Bytes bytes() const {
        Bytes all = header_;
        all.insert(all.end(), bits_.bytes().begin(), bits_.bytes().end());
        return all;
    }
    std::uint16_t flags() const { return flags_; }

private:
    bool LiteralTree() const { return (flags_ & FlagLiteralTree) != 0; }
    void Append(const Bytes& bytes) { header_.insert(header_.end(), bytes.begin(), bytes.end()); }
    // Sends the code from its highest bit down, each bit inverted: a 6-bit code 000101 goes out as
    // 1, 1, 1, 0, 1, 0.
    void PutCode(const Lengths& lengths, int symbol) {
        const std::uint32_t code = test_support::CanonicalCodes(lengths)[static_cast<std::size_t>(symbol)].msbFirst;
        for (int bit = lengths[static_cast<std::size_t>(symbol)] - 1; bit >= 0; --bit) bits_.PutBit(~code >> bit & 1);
    }
    std::uint16_t flags_;
    Lengths literals_, lengths_, distances_;
    // The tree descriptions are whole bytes and are kept apart from the bits, so the coded data
    // starts on a byte boundary behind them.
    Bytes header_;
    BitWriter bits_;
};

// Runs Explode with the stream's true length as compressed size. The uncompressed size is the
// caller's, so that a test can state one that differs from what the writer encoded.
DecodeRun Decode(const ImplodeWriter& writer, std::int32_t uncompressed, const RunOptions& options = {},
                 std::size_t trailing = 16) {
    const Bytes stream = writer.bytes();
    return RunDecoder(
        stream, {static_cast<std::int32_t>(stream.size()), uncompressed, writer.flags()}, [] { return zip::Explode(); },
        options, trailing);
}

// Reproducible bytes from a linear congruential generator. They are taken from bits 16 to 23
// because the lowest bits of such a generator repeat after short periods.
Bytes History(std::size_t n) {
    Bytes bytes;
    std::uint32_t x = 777;
    while (bytes.size() < n) {
        x = x * 1103515245 + 12345;
        bytes.push_back(static_cast<std::uint8_t>(x >> 16));
    }
    return bytes;
}

// The model the decoder is measured against. It copies byte by byte, so a copy longer than its
// distance repeats its own output, and positions before the start read as 0. After the two bytes
// a, b, distance 4 and length 6 append 0, 0, a, b, 0, 0.
void AppendCopy(Bytes& output, int distance, int length) {
    for (int i = 0; i < length; ++i) {
        // Signed, so that a source before the start is negative instead of wrapping to a huge
        // index.
        const std::ptrdiff_t from = static_cast<std::ptrdiff_t>(output.size()) - distance;
        output.push_back(from >= 0 ? output[static_cast<std::size_t>(from)] : 0);
    }
}

// The limits follow from the format: the longest length is 63 + 255 plus the shortest copy of 3 or
// 2, the longest distance 64 * 128 or 64 * 64.
struct Variant {
    const char* name;
    std::uint16_t flags;
    int longestLength;
    int longestDistance;
};
const Variant Variants[] = {
    {"8K, literal tree", Flag8K | FlagLiteralTree, 321, 8192},
    {"4K, literal tree", FlagLiteralTree, 321, 4096},
    {"8K, plain literals", Flag8K, 320, 8192},
    {"4K, plain literals", 0, 320, 4096},
};

TEST(Explode, FixtureArchivesDecodeToTheirCrc) {
    CheckFixtureEntries([](std::uint16_t method) { return method == 6; }, [](std::uint16_t) { return zip::Explode(); });
}

TEST(Explode, CopiesInEachVariant) {
    for (const Variant& v : Variants) {
        SCOPED_TRACE(v.name);
        // More than 8192 bytes, so that even the longest distance reaches real data and not the
        // zeros before the start.
        Bytes expected = History(9000);
        ImplodeWriter writer(v.flags);
        writer.Literals(expected);
        const std::pair<int, int> copies[] = {
            {v.longestDistance, v.longestLength},  // length symbol 63 with the extra byte 255
            {1, 10},                               // repeats the last byte ten times
            {3, 66},                               // overlapping; symbol 63 + 0 or 63 + 1
            {v.longestDistance - 1, 3},
        };
        for (const auto& [distance, length] : copies) {
            writer.Copy(distance, length);
            // The expected output must grow with every copy, since the next one may read what this
            // one wrote.
            AppendCopy(expected, distance, length);
        }
        const DecodeRun run = Decode(writer, static_cast<std::int32_t>(expected.size()));
        EXPECT_EQ(run.result, zip::ExtractOk);
        EXPECT_EQ(run.output, expected);
    }
}

TEST(Explode, CopiesBeforeTheStartAndAcrossTheWindowEnd) {
    struct Case {
        const char* name;
        std::size_t literals;
        int distance;
        int length;
    };
    // In the last case the source starts at 32771 - 5 = 32766: two bytes come from before the
    // window end, the rest from behind it, and from the sixth byte on the copy reads its own
    // output.
    const Case cases[] = {
        {"before the first byte: zeros", 0, 5, 3},
        {"partly before the first byte, then from the start of the window", 2, 4, 6},
        {"after the first 32768 bytes, from the end of the window into its start", 32770, 10, 8},
        {"after the first 32768 bytes, overlapping the window end", 32768 + 3, 5, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes expected = History(c.literals);
        ImplodeWriter writer(Flag8K | FlagLiteralTree);
        writer.Literals(expected).Copy(c.distance, c.length);
        AppendCopy(expected, c.distance, c.length);
        const DecodeRun run = Decode(writer, static_cast<std::int32_t>(expected.size()));
        EXPECT_EQ(run.result, zip::ExtractOk);
        EXPECT_EQ(run.output, expected);
    }
}

TEST(Explode, DistanceTableWidthSwitchGivesTheSameOutput) {
    // Distance codes of 1 to 10 bits, so that 9- and 10-bit codes need sub-tables below a 7- or
    // 8-bit root: 1/2 + 1/4 + 1/8 + 1/16 + 4/512 + 56/1024 is the whole code space.
    Lengths distanceLengths = {1, 2, 3, 4, 9, 9, 9, 9};
    // Fills up to 64 symbols with 56 codes of 10 bits.
    distanceLengths.resize(64, 10);
    ImplodeWriter writer(Flag8K, distanceLengths);
    Bytes expected = History(8200);
    writer.Literals(expected);
    for (int symbol = 0; symbol < 64; ++symbol) {
        // The part added to symbol * 128 + 1 stays below 128, so the upper bits are exactly the
        // symbol and each of the 64 distance codes is used once. Symbol 5 gives distance 646, and
        // 645 >> 7 is 5. The largest distance, 8128, stays within the 8200 literals.
        const int distance = symbol * 128 + 1 + symbol % 100;
        writer.Copy(distance, 5 + symbol % 7);
        AppendCopy(expected, distance, 5 + symbol % 7);
    }
    const Bytes stream = writer.bytes();
    // Only the stated compressed size differs between the two runs. The stream itself is far
    // shorter, which is why Decode, which states the true length, is not used here.
    for (const std::int32_t compressedSize : {200000, 200001}) {
        SCOPED_TRACE(compressedSize);
        const DecodeRun run = RunDecoder(stream, {compressedSize, static_cast<std::int32_t>(expected.size()), Flag8K},
                                         [] { return zip::Explode(); });
        EXPECT_EQ(run.result, zip::ExtractOk);
        EXPECT_EQ(run.output, expected);
    }
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(Explode, BadTreeDescriptions) {
    const Bytes sixes = Describe(Lengths(64, 6));
    const Bytes eights = Describe(Lengths(256, 8));
    // 15 runs of 16 and one of 15 symbols of length 8.
    Bytes literals255 = {15};
    // Count byte 15 announces the 16 run bytes that do follow, so the description is consistent in
    // itself and only its total, 15 * 16 + 15 = 255, is wrong.
    literals255.insert(literals255.end(), 15, 0xF7);
    literals255.push_back(0xE7);
    struct Case {
        const char* name;
        std::uint16_t flags;
        Bytes trees;
    };
    // Count bytes 2 and 4 announce three and five runs of 16, that is 48 and 80 symbols. The other
    // trees have the right number of symbols but the wrong code space: 64 codes of 1 bit need 32
    // times the space there is, 64 of 2 bits 16 times, and 64 of 7 bits fill only half.
    const Case cases[] = {
        {"length tree covers 48 of 64 symbols", 0, Concat({{2, 0xF5, 0xF5, 0xF5}, sixes})},
        {"length tree's last byte overruns 64 symbols", 0, Concat({{4, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5}, sixes})},
        {"literal tree covers 255 symbols", FlagLiteralTree, Concat({literals255, sixes, sixes})},
        {"distance tree over-subscribed (64 codes of 1 bit)", 0, Concat({sixes, Describe(Lengths(64, 1))})},
        {"distance tree incomplete (64 codes of 7 bits)", 0, Concat({sixes, Describe(Lengths(64, 7))})},
        {"length tree over-subscribed behind a literal tree", FlagLiteralTree,
         Concat({eights, Describe(Lengths(64, 2)), sixes})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = c.trees;
        stream.resize(stream.size() + 64, 0xA5);  // coded data that is never reached
        const DecodeRun run =
            RunDecoder(stream, {static_cast<std::int32_t>(stream.size()), 100, c.flags}, [] { return zip::Explode(); });
        EXPECT_EQ(run.result, zip::ExtractBadArchive);
        EXPECT_TRUE(run.output.empty());
    }
}

TEST(Explode, EndOfTheEntry) {
    ImplodeWriter writer(0);
    writer.Literal('a').Copy(1, 10);

    // A last copy that runs past the uncompressed size is written whole.
    const DecodeRun whole = Decode(writer, 3);
    EXPECT_EQ(whole.result, zip::ExtractOk);
    EXPECT_EQ(whole.output, Bytes(11, 'a'));

    // Input that ends early: what was decoded is flushed, then the read failure is reported.
    const DecodeRun early = Decode(writer, 5000, {}, 0);
    EXPECT_EQ(early.result, zip::ExtractReadFailed);
    // Only the first 11 bytes are determined by the stream; more may be decoded before the failure
    // shows.
    ASSERT_GE(early.output.size(), 11u);
    EXPECT_EQ(Bytes(early.output.begin(), early.output.begin() + 11), Bytes(11, 'a'));

    // Deferred sizes: decoding goes on until the input is exhausted.
    const Bytes stream = writer.bytes();
    // Flag value 8 sets neither Flag8K nor FlagLiteralTree, so the stream is read in the same
    // variant the writer used with flags 0.
    const DecodeRun deferred =
        RunDecoder(stream, {zip::UnknownSizeMark, zip::UnknownSizeMark, 8}, [] { return zip::Explode(); });
    EXPECT_EQ(deferred.result, zip::ExtractReadFailed);
}

TEST(Explode, AbortAndWriteFailure) {
    ImplodeWriter writer(Flag8K);
    // More than one window of 32768 bytes, so a write falls due while decoding is still going on.
    const Bytes history = History(40000);
    writer.Literals(history);

    const DecodeRun aborted = Decode(writer, 40000, AbortAtFirstRefill());
    EXPECT_EQ(aborted.result, zip::ExtractAborted);
    EXPECT_TRUE(aborted.output.empty());  // the partial window is not flushed

    EXPECT_EQ(Decode(writer, 40000, FailingWrites()).result, zip::ExtractWriteFailed);
    EXPECT_EQ(Decode(writer, 100, FailingWrites()).result, zip::ExtractWriteFailed);  // the final flush
}

// Code lengths of a complete code for `count` symbols, 1..16 bits, shaped at random: a leaf is
// split in two until there are enough of them, and the lengths are dealt out in a random order.
Lengths RandomCompleteLengths(int count, std::mt19937& random) {
    // Two codes of 1 bit fill the code space. Splitting a leaf of n bits into two of n + 1 keeps
    // it filled, so the code is complete after every step: {1, 1} becomes {2, 1, 2}. The count
    // must be at least 2.
    Lengths leaves = {1, 1};
    while (static_cast<int>(leaves.size()) < count) {
        const std::size_t pick = random() % leaves.size();
        // A description byte cannot hold a length above 16. Another leaf is drawn instead; a
        // shorter one exists as long as fewer than 65536 symbols are wanted.
        if (leaves[pick] == 16) continue;
        ++leaves[pick];
        leaves.push_back(leaves[pick]);
    }
    std::shuffle(leaves.begin(), leaves.end(), random);
    return leaves;
}

// The fast gear must be invisible: on generated (with codes of up to 16 bits), fixture, damaged
// and cut streams, and with aborts, every run gives the same result, output, input blocks read,
// message pumps, progress polls and reader position as the plain bit reader.
TEST(Explode, FastGearMatchesThePlainBitReader) {
    std::mt19937 random(63);
    struct Stream {
        Entry entry;
        Bytes data;
    };
    std::vector<Stream> streams;
    for (const FixtureStream& f : FixtureStreams([](std::uint16_t method) { return method == 6; })) {
        streams.push_back({f.entry, f.data});
    }
    for (int i = 0; i < 32; ++i) {
        const Variant& v = Variants[i % 4];
        // The literal lengths are drawn for the variants with plain literals too, where the writer
        // leaves them unused.
        ImplodeWriter writer(v.flags, RandomCompleteLengths(64, random), RandomCompleteLengths(256, random),
                             RandomCompleteLengths(64, random));
        const int steps = 1 + static_cast<int>(random() % 30000);
        std::int32_t produced = 0;
        for (int n = 0; n < steps; ++n) {
            if (random() % 3 != 0) {
                writer.Literal(static_cast<std::uint8_t>(random()));
                ++produced;
            } else {
                const int shortest = (v.flags & FlagLiteralTree) ? 3 : 2;
                // One copy in eight is within 40 of the longest length and so needs the extra
                // length byte; the others are at most 12 bytes long and never do.
                const int length = random() % 8 == 0 ? v.longestLength - static_cast<int>(random() % 40)
                                                     : shortest + static_cast<int>(random() % 10);
                // The distance may reach before the first byte of output, which is valid and reads
                // as zeros.
                writer.Copy(1 + static_cast<int>(random() % static_cast<unsigned>(v.longestDistance)), length);
                // Keeps the exact output size, which becomes the entry's uncompressed size; the
                // undamaged form can only end with ExtractOk if it is right.
                produced += length;
            }
        }
        const Bytes data = writer.bytes();
        streams.push_back({{static_cast<std::int32_t>(data.size()), produced, v.flags}, data});
    }

    int round = 0;
    for (const Stream& original : streams) {
        for (int variant = 0; variant < 4; ++variant, ++round) {
            const StreamForm form = FormOfStream(original.data, original.entry, variant, random);
            SCOPED_TRACE("round " + std::to_string(round));
            const RunObservation fast = CompareGears(form, [] { return zip::Explode(); });
            if (variant == 0) {
                // Equal results alone would also hold if both gears failed alike, so variant 0
                // must succeed. The other forms may fail, as long as both gears do so in the same
                // way.
                EXPECT_EQ(fast.run.result, zip::ExtractOk);
            }
        }
    }
}

}  // namespace
