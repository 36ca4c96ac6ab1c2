// Unshrink (method 1): real PKZIP and generated streams, and crafted streams for the corners.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "tests/support/decoder_harness.h"
#include "zip/unzip/unshrink_internal.h"

namespace {

using namespace legacy_test;

// Writes shrink codes at the current width; Escape() writes the escape code and a command.
class ShrinkWriter {
public:
    ShrinkWriter& Code(int code) {
        bits_.Put(static_cast<std::uint32_t>(code), width_);
        return *this;
    }
    ShrinkWriter& Literals(const std::string& text) {
        for (unsigned char c : text) Code(c);
        return *this;
    }
    ShrinkWriter& Widen() {
        Code(256).Code(1);
        ++width_;
        return *this;
    }
    ShrinkWriter& PartialClear() { return Code(256).Code(2); }
    const Bytes& bytes() const { return bits_.bytes(); }

private:
    BitWriter bits_;
    int width_ = 9;
};

DecodeRun Decode(const Bytes& stream, const RunOptions& options = {}) {
    return RunDecoder(
        stream, {static_cast<std::int32_t>(stream.size()), 0, 0}, [] { return zip::Unshrink(); }, options);
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Unshrink, FixtureArchivesDecodeToTheirCrc) {
    CheckFixtureEntries([](std::uint16_t method) { return method == 1; },
                        [](std::uint16_t) { return zip::Unshrink(); });
}

struct StreamCase {
    const char* name;
    Bytes stream;
    zip::ExtractResult result;
    std::string output;
};

TEST(Unshrink, CraftedStreams) {
    const StreamCase cases[] = {
        // 'a', then 257 before it exists: "a" + "a"; it becomes "aa", and 258 = "aaa".
        {"a code named by the step that defines it", ShrinkWriter().Literals("a").Code(257).Code(257).Code(258).bytes(),
         zip::ExtractOk,
         "a"
         "aa"
         "aa"
         "aaa"},
        {"four widenings reach 13 bits; the escape pair is read at the old width",
         ShrinkWriter().Literals("x").Widen().Widen().Widen().Widen().Literals("yz").bytes(), zip::ExtractOk, "xyz"},
        {"a fifth widening", ShrinkWriter().Literals("x").Widen().Widen().Widen().Widen().Widen().Literals("y").bytes(),
         zip::ExtractBadArchive, ""},
        {"escape command 3", ShrinkWriter().Literals("ab").Code(256).Code(3).bytes(), zip::ExtractBadArchive, ""},
        {"escape command 0", ShrinkWriter().Literals("ab").Code(256).Code(0).bytes(), zip::ExtractBadArchive, ""},
        // Without the clear, 257 would be "ab"; with nothing free it is never defined and is
        // read as the code being defined: "b" + "b".
        {"a partial clear before any code was defined leaves no free code",
         ShrinkWriter().Literals("a").PartialClear().Literals("b").Code(257).bytes(), zip::ExtractOk,
         "a"
         "b"
         "bb"},
        {"the same stream without the clear", ShrinkWriter().Literals("ab").Code(257).bytes(), zip::ExtractOk, "abab"},
        // 257 = "ab" is freed by the clear while it is the previous code, so the next code
        // defined (257 again) gets itself as parent: naming it loops.
        {"a parent chain that loops",
         ShrinkWriter().Literals("ab").Code(257).PartialClear().Literals("c").Code(257).bytes(), zip::ExtractBadArchive,
         ""},
        // 300 is neither defined nor next; 258 is then defined with 300 as parent, and naming
        // 258 walks into the free entry of 300.
        {"a parent chain that runs into a free code",
         ShrinkWriter().Literals("a").Code(300).Literals("b").Code(258).bytes(), zip::ExtractBadArchive, ""},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeRun run = Decode(c.stream);
        EXPECT_EQ(run.result, c.result);
        if (c.result == zip::ExtractOk) {
            EXPECT_EQ(Text(run.output), c.output);
        }
    }
}

TEST(Unshrink, PartialClearOnAFullTableFreesTheLeavesInAscendingOrder) {
    // 257 = "ab", 258 = "ba", 259 = "aba" (parent 257), then literals 'c' define 260 = "abc"
    // (parent 257) and 261..8192 = "cc"; the table is full and the last 'c' defines nothing.
    ShrinkWriter writer;
    writer.Literals("ab").Code(257).Code(257);
    std::string expected = "abab"
                           "ab";
    const int literalsToFill = 8192 - 259;
    for (int i = 0; i <= literalsToFill; ++i) writer.Literals("c");
    expected += std::string(literalsToFill + 1, 'c');
    // Only 257 is a prefix: it survives. The freed codes are reused from 258 upwards:
    // naming 257 defines 258 = "c" + "a"; naming 258 defines 259 = "ab" + "c".
    writer.PartialClear().Code(257).Code(258).Code(259);
    expected += "ab"
                "ca"
                "abc";
    const DecodeRun run = Decode(writer.bytes());
    EXPECT_EQ(run.result, zip::ExtractOk);
    EXPECT_EQ(Text(run.output), expected);
}

// PartialClear on a table set up by hand.
class PartialClearTable : public testing::Test {
protected:
    void SetUp() override {
        std::memset(window_, 0xAA, sizeof window_);
        zip::ShrinkParent = window_ + zip::ShrinkParentOffset;
        zip::ShrinkSuffix = window_ + zip::ShrinkSuffixOffset;
        for (int c = zip::ShrinkFirstCode; c <= zip::ShrinkLastCode; ++c)
            zip::SetShrinkParent(c, static_cast<std::int16_t>(-(c + 1)));
    }
    // The free list from ShrinkFreeHead, ending with the first code that is not a free entry.
    std::vector<int> FreeList() const {
        std::vector<int> list;
        int c = zip::ShrinkFreeHead;
        while (c >= zip::ShrinkFirstCode && c <= zip::ShrinkLastCode && zip::ShrinkParentOf(c) < 0 &&
               list.size() < 9000) {
            list.push_back(c);
            c = -zip::ShrinkParentOf(c);
        }
        list.push_back(c);
        return list;
    }
    std::uint8_t window_[32768];
};

TEST_F(PartialClearTable, FullTableKeepsOnlyPrefixes) {
    // Every code in use; 257 is the prefix of 300 and 300 of 8192; all others hang off bytes.
    for (int c = zip::ShrinkFirstCode; c <= zip::ShrinkLastCode; ++c) zip::SetShrinkParent(c, 'a');
    zip::SetShrinkParent(300, 257);
    zip::SetShrinkParent(8192, 300);
    zip::ShrinkFreeHead = zip::ShrinkFullMark;
    zip::PartialClear();

    EXPECT_EQ(zip::ShrinkParentOf(257), 'a');
    EXPECT_EQ(zip::ShrinkParentOf(300), 257);
    std::vector<int> expected;
    for (int c = 258; c <= zip::ShrinkLastCode; ++c)
        if (c != 300) expected.push_back(c);
    expected.push_back(zip::ShrinkFullMark);  // after the freed codes, the table is full again
    EXPECT_EQ(FreeList(), expected);
}

TEST_F(PartialClearTable, CodesAtAndAboveTheHeadAreNotLookedAt) {
    for (int c = 257; c <= 400; ++c) zip::SetShrinkParent(c, 'a');
    zip::SetShrinkParent(299, 258);
    zip::ShrinkFreeHead = 300;  // 300..400 look in use but lie above the head
    zip::PartialClear();
    std::vector<int> expected = {257};
    for (int c = 259; c <= 299; ++c) expected.push_back(c);
    expected.push_back(300);
    EXPECT_EQ(FreeList(), expected);
    EXPECT_EQ(zip::ShrinkParentOf(258), 'a');
    EXPECT_EQ(zip::ShrinkParentOf(300), 'a');
}

TEST_F(PartialClearTable, EmptyTableFreesNothing) {
    zip::ShrinkFreeHead = 257;
    zip::PartialClear();
    EXPECT_EQ(zip::ShrinkFreeHead, -1);
    EXPECT_EQ(zip::ShrinkParentOf(257), -258);  // untouched
}

// The partial clear as three plain passes over the table: mark every scanned code, unmark the
// prefixes, free what is still marked (or was free), linked in ascending order behind the old
// head. Prefix values outside the table are skipped.
void ReferencePartialClear(std::vector<std::uint16_t>& parent, int& head) {
    const int last = std::min(head - 1, 8192);
    if (last < 257) {
        head = -1;
        return;
    }
    for (int c = 257; c <= last; ++c) parent[c] |= 0x8000;
    for (int c = 257; c <= last; ++c) {
        const int p = parent[c] & 0x7FFF;
        if (p > 256 && p <= 8192) parent[p] &= 0x7FFF;
    }
    const int oldHead = head;
    head = -1;
    int lastFreed = 0;
    for (int c = 257; c <= last; ++c) {
        if ((parent[c] & 0xC000) == 0) continue;
        if (lastFreed == 0) {
            head = c;
        } else {
            parent[lastFreed] = static_cast<std::uint16_t>(-c);
        }
        lastFreed = c;
    }
    if (lastFreed != 0) parent[lastFreed] = static_cast<std::uint16_t>(-oldHead);
}

TEST_F(PartialClearTable, MatchesThePlainMarkAndSweepOnRandomTables) {
    std::mt19937 random(29);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint16_t> expected(8193, 0);
        const int head = round % 4 == 0 ? zip::ShrinkFullMark : 257 + static_cast<int>(random() % 7937);
        for (int c = 257; c <= 8192; ++c) {
            std::uint16_t value;
            switch (random() % 8) {
            case 0: value = static_cast<std::uint16_t>(random()); break;                  // damage
            case 1: value = static_cast<std::uint16_t>(-(257 + random() % 7937)); break;  // free
            case 2: value = static_cast<std::uint16_t>(random() % 256); break;            // a root
            default: value = static_cast<std::uint16_t>(257 + random() % 7936); break;    // in use
            }
            expected[c] = value;
            zip::SetShrinkParent(c, static_cast<std::int16_t>(value));
        }
        int expectedHead = head;
        ReferencePartialClear(expected, expectedHead);
        zip::ShrinkFreeHead = static_cast<std::int16_t>(head);
        zip::PartialClear();
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(zip::ShrinkFreeHead, expectedHead);
        int differing = 0;
        for (int c = 257; c <= 8192; ++c)
            differing += static_cast<std::uint16_t>(zip::ShrinkParentOf(c)) != expected[c];
        EXPECT_EQ(differing, 0);
    }
}

TEST(Unshrink, StopsWhenFewerBitsRemainThanOneCode) {
    // "hi" takes 18 bits of 3 bytes; the 6 spare bits are ones, and so is everything after the
    // entry: read as codes they would add output.
    Bytes stream = ShrinkWriter().Literals("hi").bytes();
    stream.back() = static_cast<std::uint8_t>(stream.back() | 0xFC);
    const DecodeRun run = Decode(stream);
    EXPECT_EQ(run.result, zip::ExtractOk);
    EXPECT_EQ(Text(run.output), "hi");
}

TEST(Unshrink, OutputCrossesTheStagingAreaSize) {
    // 1 + 2 + ... + 40 = 820 bytes through the 767-byte staging area, by growing strings.
    ShrinkWriter writer;
    writer.Literals("q");
    std::string expected = "q";
    for (int code = 257; code < 257 + 39; ++code) {
        writer.Code(code);
        expected += std::string(static_cast<std::size_t>(code - 255), 'q');
    }
    const DecodeRun run = Decode(writer.bytes());
    EXPECT_EQ(run.result, zip::ExtractOk);
    EXPECT_EQ(Text(run.output), expected);
    EXPECT_EQ(run.crc, Crc32(run.output));
}

TEST(Unshrink, InputThatEndsEarlyDecodesFillerAndLeavesTheVerdictToTheCrc) {
    const Bytes stream = ShrinkWriter().Literals("hi").bytes();
    const DecodeRun run = RunDecoder(
        stream, {100, 0, 0}, [] { return zip::Unshrink(); }, {}, 0);
    EXPECT_EQ(run.result, zip::ExtractOk);
    ASSERT_GE(run.output.size(), 2u);
    EXPECT_EQ(Text(run.output).substr(0, 2), "hi");
}

TEST(Unshrink, FailuresAndRefusals) {
    const Bytes stream = ShrinkWriter().Literals("hello").bytes();

    const DecodeRun deferred =
        RunDecoder(stream, {zip::UnknownSizeMark, zip::UnknownSizeMark, 8}, [] { return zip::Unshrink(); });
    EXPECT_EQ(deferred.result, zip::ExtractUnsupported);
    EXPECT_EQ(zip::State.CompressedRead, 0);  // nothing read
    EXPECT_TRUE(deferred.output.empty());

    const DecodeRun aborted = Decode(stream, AbortAtFirstRefill());
    EXPECT_EQ(aborted.result, zip::ExtractAborted);
    EXPECT_TRUE(aborted.output.empty());  // the staged bytes are not written

    EXPECT_EQ(Decode(stream, FailingWrites()).result, zip::ExtractWriteFailed);
}

// A plain LZW shrinker without partial clears: a code is widened to just before it is sent, and
// the table fills up to 8192 (which is defined but never sent).
Bytes Shrink(const Bytes& data) {
    ShrinkWriter writer;
    int width = 9;
    const auto send = [&](int code) {
        while (code >= (1 << width)) {
            writer.Widen();
            ++width;
        }
        writer.Code(code);
    };
    std::map<std::pair<int, std::uint8_t>, int> codes;
    int next = 257;
    int current = data[0];
    for (std::size_t i = 1; i < data.size(); ++i) {
        const auto found = codes.find({current, data[i]});
        if (found != codes.end()) {
            current = found->second;
            continue;
        }
        send(current);
        if (next < 8192) codes[{current, data[i]}] = next;
        if (next <= 8192) ++next;
        current = data[i];
    }
    send(current);
    return writer.bytes();
}

// The fast gear must be invisible: on shrunk, random, fixture, damaged and cut streams, and with
// aborts, every run gives the same result, output, input blocks read, message pumps, progress
// polls and reader position as the plain bit reader.
TEST(Unshrink, FastGearMatchesThePlainBitReader) {
    std::mt19937 random(17);
    struct Stream {
        Entry entry;
        Bytes data;
    };
    std::vector<Stream> streams;
    for (const FixtureStream& f : FixtureStreams([](std::uint16_t method) { return method == 1; })) {
        streams.push_back({f.entry, f.data});
    }
    for (int i = 0; i < 24; ++i) {
        // Text-like data from a small alphabet gives long strings; some rounds are plain noise.
        Bytes data(1 + random() % 120000);
        const unsigned alphabet = i % 3 == 0 ? 256u : 2u + static_cast<unsigned>(random() % 12);
        for (auto& b : data) b = static_cast<std::uint8_t>('a' + random() % alphabet);
        const Bytes shrunk = Shrink(data);
        streams.push_back(
            {{static_cast<std::int32_t>(shrunk.size()), static_cast<std::int32_t>(data.size()), 0}, shrunk});
        Bytes noise(1 + random() % 20000);
        for (auto& b : noise) b = static_cast<std::uint8_t>(random());
        streams.push_back({{static_cast<std::int32_t>(noise.size()), 0, 0}, noise});
    }

    int round = 0;
    for (const Stream& original : streams) {
        for (int variant = 0; variant < 4; ++variant, ++round) {
            const StreamForm form = FormOfStream(original.data, original.entry, variant, random, true);
            SCOPED_TRACE("round " + std::to_string(round));
            CompareGears(form, [] { return zip::Unshrink(); });
        }
    }
}

// The shrinker above is right: its streams decode to the data.
TEST(Unshrink, GeneratedStreamsDecodeToTheirData) {
    std::mt19937 random(5);
    for (const unsigned alphabet : {3u, 20u, 256u}) {
        Bytes data(90000);
        for (auto& b : data) b = static_cast<std::uint8_t>(random() % alphabet);
        const DecodeRun run = Decode(Shrink(data));
        EXPECT_EQ(run.result, zip::ExtractOk);
        EXPECT_TRUE(run.output == data);
    }
}

}  // namespace
