// Inflate on crafted Deflate streams: stored blocks, copies against the window, dynamic header
// corners and their result codes, input that ends, abort, failed writes, where the bit reader
// stops, and the fast gear against the plain bit reader on intact and damaged streams.
#include <zlib.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/decoder_harness.h"
#include "tests/support/canonical_codes.h"
#include "zip/unzip/decoders.h"
#include "zip/unzip/huffman.h"
#include "zip/unzip/gears.h"
#include "zip/unzip/inflate_tables.h"

namespace {

using legacy_test::BitWriter;
using legacy_test::Bytes;
using legacy_test::DecodeRun;
using legacy_test::RunOptions;

// The block types as BlockHeader sends them, in two bits after the final-block bit.
constexpr int BlockStored = 0;
constexpr int BlockFixed = 1;
constexpr int BlockDynamic = 2;
constexpr int BlockReserved = 3;

using Code = test_support::PrefixCode;
using test_support::CanonicalCodes;

// A code-length symbol of a dynamic header and the value of its extra bits.
struct LengthItem {
    int symbol;
    // Added to the shortest run of the symbol: 16 and 17 stand for 3 + extra lengths, 18 for 11 +
    // extra. Symbols below 16 send no extra bits.
    int extra = 0;
};

// What DeflateWriter::Dynamic sends. The sizes of the two length vectors become the counts in the
// header, so they must hold at least 257 and 1 entries, or the subtractions there wrap around.
struct DynamicHeader {
    std::vector<int> literalLengths;   // HLIT + 257 entries
    std::vector<int> distanceLengths;  // HDIST + 1 entries
    // The code-length code, by symbol: 13 codes of 4 bits and 6 of 5, complete.
    std::array<int, 19> codeLengthCode = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};
    // The lengths as sent; empty: every length as a plain symbol.
    std::vector<LengthItem> items;
};

// Writes Deflate streams and keeps the output they stand for.
class DeflateWriter {
public:
    // Public because some tests need a block header with no valid block behind it.
    void BlockHeader(bool final, int type) {
        out.Put(final ? 1 : 0, 1);
        out.Put(static_cast<std::uint32_t>(type), 2);
    }

    // Appends data to `expected` even when NLEN is damaged; tests compare output only for streams
    // that should decode.
    void Stored(const Bytes& data, bool final, bool damageNlen = false) {
        BlockHeader(final, BlockStored);
        while (out.BitCount() % 8 != 0) out.PutBit(0);
        // LEN has 16 bits, so data may hold at most 65535 bytes; longer data must be split over
        // several blocks.
        const auto length = static_cast<std::uint32_t>(data.size());
        out.Put(length, 16);
        // For 10 bytes LEN is 0x000A and NLEN 0xFFF5; damaged, NLEN becomes 0xFFF4, a single wrong
        // bit.
        out.Put((~length & 0xFFFF) ^ (damageNlen ? 1 : 0), 16);
        for (std::uint8_t byte : data) out.PutByte(byte);
        expected.insert(expected.end(), data.begin(), data.end());
    }

    // Only the block header is sent, since a decoder knows the fixed codes. The codes set here
    // serve Literal, Match and EndOfBlock until the next Fixed or Dynamic.
    void Fixed(bool final) {
        BlockHeader(final, BlockFixed);
        literals_ = CanonicalCodes(std::vector<int>(zip::FixedLiteralLengths.begin(), zip::FixedLiteralLengths.end()));
        // All 32 codes take part, although symbols 30 and 31 stand for no distance; 32 codes of 5
        // bits make the code complete.
        distances_ = CanonicalCodes(std::vector<int>(32, 5));
    }

    // The order is fixed by the format: the three counts, the code-length code, then the
    // literal/length and distance lengths as one sequence written with that code.
    void Dynamic(bool final, const DynamicHeader& h) {
        BlockHeader(final, BlockDynamic);
        // Zero lengths at the end of the sending order are left out, but at least 4 are sent
        // because the field holds the count minus 4. The default code uses all 19 symbols, so
        // nothing is dropped.
        int sent = 19;
        while (sent > 4 && h.codeLengthCode[zip::CodeLengthOrder[sent - 1]] == 0) --sent;
        out.Put(static_cast<std::uint32_t>(h.literalLengths.size() - 257), 5);
        out.Put(static_cast<std::uint32_t>(h.distanceLengths.size() - 1), 5);
        out.Put(static_cast<std::uint32_t>(sent - 4), 4);
        for (int j = 0; j < sent; ++j)
            out.Put(static_cast<std::uint32_t>(h.codeLengthCode[zip::CodeLengthOrder[j]]), 3);
        const auto codeLengthCodes = CanonicalCodes(std::vector<int>(h.codeLengthCode.begin(), h.codeLengthCode.end()));
        std::vector<LengthItem> items = h.items;
        // The plain form sends each length as its own symbol, literal/length codes first. Items
        // given by a test replace both lists, so they have to cover the distance lengths too.
        if (items.empty()) {
            for (int length : h.literalLengths) items.push_back({length});
            for (int length : h.distanceLengths) items.push_back({length});
        }
        for (const LengthItem& item : items) {
            Put(codeLengthCodes.at(item.symbol));
            // The extra bits follow their symbol at once: 2, 3 and 7 bits allow runs of 3 to 6, 3
            // to 10 and 11 to 138.
            if (item.symbol == 16) out.Put(static_cast<std::uint32_t>(item.extra), 2);
            if (item.symbol == 17) out.Put(static_cast<std::uint32_t>(item.extra), 3);
            if (item.symbol == 18) out.Put(static_cast<std::uint32_t>(item.extra), 7);
        }
        // Built from the lengths in h, not from the items sent. A test with its own items must
        // make them spell the same lengths if it writes symbols afterwards.
        literals_ = CanonicalCodes(h.literalLengths);
        distances_ = CanonicalCodes(h.distanceLengths);
    }

    void Literal(int byte) {
        Put(literals_.at(byte));
        expected.push_back(static_cast<std::uint8_t>(byte));
    }
    void Literals(const std::string& text) {
        // Goes through an unsigned byte, as a negative char would be no valid index into the
        // codes.
        for (char c : text) Literal(static_cast<std::uint8_t>(c));
    }
    void EndOfBlock() { Put(literals_.at(256)); }

    // A length/distance pair by its symbols' tables; the expected output follows LZ77, with zero
    // bytes before the start of the output.
    void Match(int length, int distance) {
        // Length 258 has its own symbol, 285, without extra bits, so the search for other lengths
        // starts one lower. Length 30 stops at base 27: symbol 271 with extra value 3 in 2 bits.
        // Lengths below 3 have no symbol, and the search would run off the table.
        int l = 28;
        if (length != 258) {
            l = 27;
            while (zip::LengthBase[l] > length) --l;
        }
        Put(literals_.at(257 + l));
        out.Put(static_cast<std::uint32_t>(length - zip::LengthBase[l]), zip::LengthExtra[l]);
        // Finds the largest base not above distance, which must be at least 1. Distance 100 gives
        // base 97, symbol 13, with extra value 3 in 5 bits.
        int d = 29;
        while (zip::DistanceBase[d] > distance) --d;
        Put(distances_.at(d));
        out.Put(static_cast<std::uint32_t>(distance - zip::DistanceBase[d]), zip::DistanceExtra[d]);
        // Goes byte by byte, so a copy longer than its distance reads bytes it has just written
        // and repeats the pattern.
        for (int i = 0; i < length; ++i) {
            // Signed, so a source before the start becomes negative: one byte of output and
            // distance 100 give -99, and a zero is appended.
            const long from = static_cast<long>(expected.size()) - distance;
            expected.push_back(from < 0 ? 0 : expected[static_cast<std::size_t>(from)]);
        }
    }
    // A symbol given by number, whatever it means.
    void RawSymbol(int symbol) { Put(literals_.at(symbol)); }
    // Neither raw call sends extra bits or touches `expected`; a test that needs such bits puts
    // them into `out` itself.
    void RawDistance(int symbol) { Put(distances_.at(symbol)); }

    const Bytes& bytes() const { return out.bytes(); }

    // Public so that tests can add bits no method would write. Such bits leave `expected`
    // unchanged.
    BitWriter out;
    Bytes expected;

private:
    // The assertion leaves only this method: the failure is recorded, no bits are written and the
    // caller goes on.
    void Put(const Code& code) {
        ASSERT_GT(code.length, 0) << "symbol without a code";
        out.Put(code.reading, code.length);
    }
    std::vector<Code> literals_, distances_;
};

// Literals of 9 bits, end of block and lengths of 5 and 6 bits; with 288 codes, 256..287 all
// take 6 bits. Distances: 30 or 32 codes of 5 bits.
DynamicHeader StandardDynamic(int literalCount = 286, int distanceCount = 30) {
    DynamicHeader h;
    h.literalLengths.assign(literalCount, 6);
    // 256 codes of 9 bits take exactly half of the code space. With 288 symbols the other 32 fill
    // the rest at 6 bits, 32/64 = 1/2.
    for (int s = 0; s < 256; ++s) h.literalLengths[s] = 9;
    // With 286 symbols two codes of 5 bits make up for the two missing ones: 2/32 + 28/64 = 1/2.
    // Other counts than 286 and 288 would not give a complete code.
    if (literalCount == 286) h.literalLengths[256] = h.literalLengths[257] = 5;
    h.distanceLengths.assign(distanceCount, 5);
    return h;
}

// A small complete literal/length code: 'A', 'B' and end of block of 2 bits, symbols 257 and
// 258 (lengths 3 and 4) of 3 bits.
std::vector<int> SmallLiteralLengths(int literalCount = 259) {
    std::vector<int> lengths(literalCount, 0);
    // Three codes of 2 bits and two of 3 make 3/4 + 2/8 = 1, a complete code. A larger
    // literalCount only adds symbols without a code.
    lengths['A'] = lengths['B'] = lengths[256] = 2;
    lengths[257] = lengths[258] = 3;
    return lengths;
}

// Code-length items for `lengths`: runs of zeros with 17 and 18, repeats with 16.
std::vector<LengthItem> RunLengthItems(const std::vector<int>& lengths, std::size_t from = 0) {
    // Starts at `from`, so a caller can send the first lengths in its own way. Each pass of the
    // loop measures the run at i and sends as much of it as one item, or a plain length and a
    // repeat, can hold.
    std::vector<LengthItem> items;
    std::size_t i = from;
    while (i < lengths.size()) {
        std::size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == lengths[i]) ++run;
        if (lengths[i] == 0 && run >= 11) {
            // A longer run is continued by the next pass. The 189 zeros between 'B' and 256 in
            // SmallLiteralLengths become 138 with extra 127 and 51 with extra 40.
            run = std::min<std::size_t>(run, 138);
            items.push_back({18, static_cast<int>(run - 11)});
        } else if (lengths[i] == 0 && run >= 3) {
            run = std::min<std::size_t>(run, 10);
            items.push_back({17, static_cast<int>(run - 3)});
        } else if (run >= 4) {
            // Symbol 16 repeats the length before it, so that length goes first as a plain symbol,
            // and the run must have 4 or more. A run of 9 becomes one plain length, a repeat of 6
            // and two more plain lengths.
            items.push_back({lengths[i]});
            run = std::min<std::size_t>(run - 1, 6);
            items.push_back({16, static_cast<int>(run - 3)});
            // Counts the plain length again, so that i moves past both items.
            ++run;
        } else {
            items.push_back({lengths[i]});
            // Only one length was sent, even in a run of 2 or 3; the next pass handles the others.
            run = 1;
        }
        i += run;
    }
    return items;
}

// The same seed gives the same bytes, so test cases can name their data by size and seed.
Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Gives the decoder the exact length of the stream as its compressed size; `trailing` is handed on
// to the harness.
DecodeRun Inflated(const Bytes& stream, const RunOptions& options = {}, std::size_t trailing = 16) {
    return legacy_test::RunDecoder(stream, {static_cast<std::int32_t>(stream.size()), 0, 0}, zip::Inflate, options,
                                   trailing);
}

TEST(Inflate, StoredBlocks) {
    struct Case {
        const char* name;
        // A plain function pointer: the lambdas capture nothing, so each case carries its sizes
        // and seeds inside.
        void (*write)(DeflateWriter&);
        zip::ExtractResult result;
    };
    const Case cases[] = {
        {"one final block of length 0", [](DeflateWriter& w) { w.Stored({}, true); }, zip::ExtractOk},
        {"40000 bytes in one block: a full window and 7232 more",
         [](DeflateWriter& w) { w.Stored(RandomBytes(40000, 1), true); }, zip::ExtractOk},
        {"two blocks of 65535 bytes, then an empty one",
         [](DeflateWriter& w) {
             // 65535 is the largest LEN. Two such blocks end 2 bytes short of four windows, so
             // neither block boundary falls on a window boundary.
             w.Stored(RandomBytes(65535, 2), false);
             w.Stored(RandomBytes(65535, 3), false);
             w.Stored({}, true);
         },
         zip::ExtractOk},
        {"NLEN is not the complement of LEN", [](DeflateWriter& w) { w.Stored(RandomBytes(10, 4), true, true); },
         zip::ExtractBadArchive},
        {"block type 3", [](DeflateWriter& w) { w.BlockHeader(true, BlockReserved); }, zip::ExtractBadArchive},
    };
    for (const Case& c : cases) {
        DeflateWriter w;
        c.write(w);
        const DecodeRun run = Inflated(w.bytes());
        EXPECT_EQ(run.result, c.result) << c.name;
        // Output and checksum count only for streams that decode; `expected` may hold bytes a
        // refused stream never delivers.
        if (c.result == zip::ExtractOk) {
            EXPECT_TRUE(run.output == w.expected) << c.name;
            EXPECT_EQ(run.crc, legacy_test::Crc32(w.expected)) << c.name;
        }
    }
}

TEST(Inflate, CopiesAgainstTheWindow) {
    struct Case {
        const char* name;
        void (*write)(DeflateWriter&);
    };
    const Case cases[] = {
        {"distance 1, length 258 repeats the last byte",
         [](DeflateWriter& w) {
             w.Fixed(true);
             w.Literal('x');
             w.Match(258, 1);
             w.EndOfBlock();
         }},
        {"short distances repeat their pattern",
         [](DeflateWriter& w) {
             w.Fixed(true);
             w.Literals("0123456789");
             // Lengths 22 to 30 against distances 2 to 10: each copy is longer than its distance
             // and overlaps itself.
             for (int distance = 2; distance <= 10; ++distance) w.Match(20 + distance, distance);
             w.EndOfBlock();
         }},
        {"distance 32768 copies from the same window index",
         [](DeflateWriter& w) {
             // Fills the window exactly, so writing continues at index 0. Going back 32768 bytes
             // leads to that same index, and the copy must leave the bytes as they are while still
             // counting them as output.
             w.Stored(RandomBytes(32768, 5), false);
             w.Fixed(true);
             w.Match(258, 32768);
             w.Match(100, 32768);
             w.EndOfBlock();
         }},
        {"a copy 10 bytes before the window end continues at index 0",
         [](DeflateWriter& w) {
             // 32758 is 10 short of the window size: the copy puts 10 bytes at the end and 20 from
             // index 0 on, while its source, starting at index 32658, does not wrap.
             w.Stored(RandomBytes(32758, 6), false);
             w.Fixed(true);
             w.Match(30, 100);
             w.EndOfBlock();
         }},
        {"a source behind the window end, overlapping the destination after the wrap",
         [](DeflateWriter& w) {
             // Writing stands at index 5 after 32773 bytes. Distance 32760 puts the source at
             // index 13, only 8 ahead of the destination; for the second copy it is 1 ahead, 264
             // against 263. Bytes must be read before the copy overwrites them.
             w.Stored(RandomBytes(32773, 7), false);
             w.Fixed(true);
             w.Match(258, 32760);
             w.Match(258, 32767);
             w.EndOfBlock();
         }},
        {"a distance before the entry's first byte copies zeros",
         [](DeflateWriter& w) {
             w.Fixed(true);
             w.Literal('a');
             // The source starts at position -99 and ends at -90, so all ten bytes are zeros.
             w.Match(10, 100);
             w.Literal('b');
             w.EndOfBlock();
         }},
        {"copies past the end of a second window, back across its start, and a third window",
         [](DeflateWriter& w) {
             // 65530 is 6 short of two full windows, so the first copy writes 6 bytes at the end
             // and 252 from index 0 on.
             w.Stored(RandomBytes(65530, 8), false);
             w.Fixed(false);
             w.Match(258, 1000);
             w.Match(258, 600);
             w.Match(258, 32768);
             w.EndOfBlock();
             w.Stored(RandomBytes(40000, 9), false);
             w.Fixed(true);
             w.Match(200, 32768);
             w.Match(50, 3);
             w.EndOfBlock();
         }},
        {"literals filling the window exactly, then a copy across its start",
         [](DeflateWriter& w) {
             w.Dynamic(false, StandardDynamic());
             // Multiplying by 7, an odd number, visits all 256 byte values in every 256 steps, so
             // each literal code is used.
             for (int i = 0; i < 32768; ++i) w.Literal((i * 7) & 0xFF);
             w.EndOfBlock();
             w.Fixed(true);
             // Reads 200 bytes from index 32568 to the window end, then 58 from index 0, which
             // this same copy has just written.
             w.Match(258, 200);
             w.EndOfBlock();
         }},
    };
    for (const Case& c : cases) {
        DeflateWriter w;
        c.write(w);
        const DecodeRun run = Inflated(w.bytes());
        EXPECT_EQ(run.result, zip::ExtractOk) << c.name;
        EXPECT_TRUE(run.output == w.expected) << c.name;
        EXPECT_EQ(run.crc, legacy_test::Crc32(w.expected)) << c.name;
    }
}

TEST(Inflate, DynamicHeaders) {
    struct Case {
        const char* name;
        void (*write)(DeflateWriter&);
        zip::ExtractResult result;
    };
    // The expected results pin down which error each fault gives, and like faults can differ: a
    // run past the end of the lengths is ExtractCrcMismatch for symbols 16 and 17 but
    // ExtractBadArchive for 18. A change that makes them uniform fails here.
    const Case cases[] = {
        {"288 literal/length and 32 distance codes declared, the extra ones unused",
         [](DeflateWriter& w) {
             w.Dynamic(true, StandardDynamic(288, 32));
             w.Literals("abcabc");
             w.Match(30, 3);
             w.EndOfBlock();
         },
         zip::ExtractOk},
        {"literal/length symbol 286 used",
         [](DeflateWriter& w) {
             w.Dynamic(true, StandardDynamic(288, 32));
             w.Literal('a');
             // The symbol has a code, so the header is accepted; the error comes only when the
             // symbol is used.
             w.RawSymbol(286);
         },
         zip::ExtractBadArchive},
        {"literal/length symbol 287 used",
         [](DeflateWriter& w) {
             w.Dynamic(true, StandardDynamic(288, 32));
             w.RawSymbol(287);
         },
         zip::ExtractBadArchive},
        {"distance symbol 30 used",
         [](DeflateWriter& w) {
             w.Dynamic(true, StandardDynamic(288, 32));
             w.Literal('a');
             // Symbol 257 is length 3 without extra bits, so the distance code follows directly.
             w.RawSymbol(257);
             w.RawDistance(30);
         },
         zip::ExtractBadArchive},
        {"repeat code 16 first repeats zero",
         [](DeflateWriter& w) {
             DynamicHeader h;
             h.literalLengths = SmallLiteralLengths();
             h.distanceLengths = {1};
             // No length comes before the first item, so the repeat takes 0 as the previous one
             // and covers three symbols without a code.
             h.items = {{16, 0}};  // symbols 0..2
             const auto rest = RunLengthItems(h.literalLengths, 3);
             h.items.insert(h.items.end(), rest.begin(), rest.end());
             // The single distance length; RunLengthItems above covered only the literal/length
             // part.
             h.items.push_back({1});
             w.Dynamic(true, h);
             w.Literals("AB");
             w.Match(4, 1);
             w.EndOfBlock();
         },
         zip::ExtractOk},
        {"a repeat runs from the literal/length into the distance lengths",
         [](DeflateWriter& w) {
             DynamicHeader h;
             h.literalLengths = SmallLiteralLengths();
             // The same length as symbols 257 and 258, so one repeat can cross the border between
             // the two alphabets. Eight codes of 3 bits are complete.
             h.distanceLengths.assign(8, 3);
             h.items = RunLengthItems(h.literalLengths);
             h.items.pop_back();          // the plain 3 of symbol 258
             h.items.push_back({16, 0});  // 258 and distances 0, 1
             h.items.push_back({16, 3});  // distances 2..7
             w.Dynamic(true, h);
             w.Literals("ABAB");
             w.Match(3, 2);
             // Seven bytes have been written, so distance 7 reaches back to the very first.
             w.Match(4, 7);
             w.EndOfBlock();
         },
         zip::ExtractOk},
        {"repeat code 16 past the end of the lengths",
         [](DeflateWriter& w) {
             // 286 + 30 = 316 lengths are declared. The items stop short of that by fewer lengths
             // than the final repeat stands for.
             DynamicHeader h = StandardDynamic();
             h.items = RunLengthItems(h.literalLengths);
             for (int d = 0; d < 28; ++d) h.items.push_back({5});
             h.items.push_back({16, 0});  // 3 more where 2 are left
             w.Dynamic(true, h);
         },
         zip::ExtractCrcMismatch},
        {"repeat code 17 past the end of the lengths",
         [](DeflateWriter& w) {
             DynamicHeader h = StandardDynamic();
             h.items = RunLengthItems(h.literalLengths);
             for (int d = 0; d < 25; ++d) h.items.push_back({5});
             h.items.push_back({17, 3});  // 6 where 5 are left
             w.Dynamic(true, h);
         },
         zip::ExtractCrcMismatch},
        {"repeat code 18 past the end of the lengths",
         [](DeflateWriter& w) {
             DynamicHeader h = StandardDynamic();
             h.items = RunLengthItems(h.literalLengths);
             for (int d = 0; d < 20; ++d) h.items.push_back({5});
             h.items.push_back({18, 0});  // 11 where 10 are left
             w.Dynamic(true, h);
         },
         zip::ExtractBadArchive},
        {"an incomplete literal/length code",
         [](DeflateWriter& w) {
             DynamicHeader h;
             h.literalLengths = SmallLiteralLengths();
             // Leaves 3/4 + 1/8 = 7/8 of the code space in use. Literal/length codes must be
             // complete, so the header itself is refused.
             h.literalLengths[258] = 0;
             h.distanceLengths = {1};
             w.Dynamic(true, h);
         },
         zip::ExtractBadArchive},
        {"an incomplete distance code is accepted",
         [](DeflateWriter& w) {
             DynamicHeader h;
             h.literalLengths = SmallLiteralLengths();
             // Three of four possible codes of 2 bits. Distance 3 uses the last of them, symbol 2.
             h.distanceLengths = {2, 2, 2};
             w.Dynamic(true, h);
             w.Literals("ABBA");
             w.Match(3, 3);
             w.EndOfBlock();
         },
         zip::ExtractOk},
        {"no literal/length code at all",
         [](DeflateWriter& w) {
             DynamicHeader h;
             h.literalLengths.assign(257, 0);
             h.distanceLengths = {1};
             w.Dynamic(true, h);
             // Zero bits where the first symbol would stand.
             w.out.Put(0, 16);
         },
         zip::ExtractBadArchive},
        {"no distance code, literals only",
         [](DeflateWriter& w) {
             DynamicHeader h;
             h.literalLengths = SmallLiteralLengths();
             h.distanceLengths = {0};
             w.Dynamic(true, h);
             w.Literals("ABBA");
             w.EndOfBlock();
         },
         zip::ExtractOk},
        {"no distance code, and a length symbol",
         [](DeflateWriter& w) {
             DynamicHeader h;
             h.literalLengths = SmallLiteralLengths();
             h.distanceLengths = {0};
             w.Dynamic(true, h);
             w.Literals("AB");
             // Allowed as a symbol, but no distance code can follow; the zero bits below stand in
             // its place.
             w.RawSymbol(257);
             w.out.Put(0, 16);
         },
         zip::ExtractBadArchive},
        {"a code-length code without any code",
         [](DeflateWriter& w) {
             // Written by hand, because Dynamic would look up a code for each length it sends and
             // there is none here.
             w.BlockHeader(true, BlockDynamic);
             w.out.Put(286 - 257, 5);
             w.out.Put(30 - 1, 5);
             w.out.Put(19 - 4, 4);
             for (int j = 0; j < 19; ++j) w.out.Put(0, 3);
             w.out.Put(0, 32);
         },
         zip::ExtractBadArchive},
    };
    for (const Case& c : cases) {
        DeflateWriter w;
        c.write(w);
        const DecodeRun run = Inflated(w.bytes());
        EXPECT_EQ(run.result, c.result) << c.name;
        if (c.result == zip::ExtractOk) {
            EXPECT_EQ(run.output, w.expected) << c.name;
        }
    }
}

// A code-length code of one 1-bit code (for length 1) leaves the bit value 1 without a symbol.
// Taken as length 0, the lengths below would make a valid code for 'A' and end of block; the
// unused value is invalid data instead.
TEST(Inflate, UnusedHalfOfASingleCodeLengthCodeIsBadArchive) {
    BitWriter out;
    out.Put(1, 1);
    out.Put(BlockDynamic, 2);
    out.Put(0, 5);       // 257 literal/length codes
    out.Put(0, 5);       // 1 distance code
    // Symbol 1 is the 18th in the sending order, so 18 lengths are sent and the field holds 14.
    out.Put(18 - 4, 4);  // code-length lengths up to symbol 1 in the sending order
    for (int j = 0; j < 18; ++j) out.Put(zip::CodeLengthOrder[j] == 1 ? 1 : 0, 3);
    // Bit 0 is the only code and means length 1, for 'A' and end of block. The other 256 lengths,
    // the one distance length among them, send the unused bit 1.
    for (int symbol = 0; symbol < 258; ++symbol) out.Put(symbol == 'A' || symbol == 256 ? 0 : 1, 1);
    out.Put(0, 1);  // 'A'
    out.Put(1, 1);  // end of block
    EXPECT_EQ(Inflated(out.bytes()).result, zip::ExtractBadArchive);
}

TEST(Inflate, InputEndingInsideABlockIsReadFailed) {
    struct Case {
        const char* name;
        void (*write)(DeflateWriter&);
    };
    const Case cases[] = {
        {"stored", [](DeflateWriter& w) { w.Stored(RandomBytes(5000, 8), true); }},
        {"fixed",
         [](DeflateWriter& w) {
             w.Fixed(true);
             // No end of block is needed, as the stream is cut in half below.
             for (int i = 0; i < 3000; ++i) w.Literal(i & 0xFF);
         }},
        {"dynamic",
         [](DeflateWriter& w) {
             w.Dynamic(true, StandardDynamic());
             for (int i = 0; i < 3000; ++i) w.Literal(i & 0xFF);
             w.Match(100, 50);
         }},
    };
    for (const Case& c : cases) {
        DeflateWriter w;
        c.write(w);
        Bytes cut = w.bytes();
        // The compressed size follows the cut, because Inflated takes it from the stream it is
        // given. The cut falls inside the block data in each case.
        cut.resize(cut.size() / 2);
        // The result must be the same whether or not the file goes on after the cut.
        for (std::size_t trailing : {0u, 16u}) {
            EXPECT_EQ(Inflated(cut, {}, trailing).result, zip::ExtractReadFailed) << c.name << " " << trailing;
        }
    }
}

// An abort asked for during a refill (the polled key, at the second input block) stops the
// entry at the next symbol or stored byte.
TEST(Inflate, AbortDuringARefill) {
    struct Case {
        const char* name;
        void (*write)(DeflateWriter&);
    };
    const Case cases[] = {
        {"stored", [](DeflateWriter& w) { w.Stored(RandomBytes(10000, 9), true); }},
        {"fixed",
         [](DeflateWriter& w) {
             w.Fixed(true);
             // Each literal takes 8 or 9 bits, so the data is longer than 10000 bytes and needs
             // several input blocks.
             for (int i = 0; i < 10000; ++i) w.Literal((i * 13) & 0xFF);
             w.EndOfBlock();
         }},
    };
    for (const Case& c : cases) {
        DeflateWriter w;
        c.write(w);
        int polls = 0;
        const DecodeRun run =
            legacy_test::RunDecoder(w.bytes(), {static_cast<std::int32_t>(w.bytes().size()), 0, 0}, [&] {
                zip::State.ProgressTag = 0x1B;
                // Answers yes at the first poll and counts the calls, so the test can tell that
                // the key is not polled again after the abort.
                platform::hooks::keyIsDown = [&](int) { return ++polls >= 1; };
                return zip::Inflate();
            });
        EXPECT_EQ(run.result, zip::ExtractAborted) << c.name;
        EXPECT_EQ(polls, 1) << c.name;
        // Without this a decoder that finished the entry and only then reported the abort would
        // pass.
        EXPECT_LT(run.output.size(), w.expected.size()) << c.name;
    }
}

TEST(Inflate, FailedWritesAreWriteFailed) {
    DeflateWriter full;  // fails at the flush of the full window
    full.Stored(RandomBytes(40000, 10), true);
    DeflateWriter small;  // fails at the final flush
    small.Fixed(true);
    small.Literals("short");
    small.EndOfBlock();
    DeflateWriter copies;  // fails at the flush inside a copy
    copies.Fixed(true);
    copies.Literal('z');
    // One literal and 127 copies of 258 bytes make 32767, so the next copy fills the window with
    // its first byte and has to flush before going on.
    for (int i = 0; i < 200; ++i) copies.Match(258, 1);
    copies.EndOfBlock();
    for (const DeflateWriter* w : {&full, &small, &copies}) {
        EXPECT_EQ(Inflated(w->bytes(), legacy_test::FailingWrites()).result, zip::ExtractWriteFailed);
    }
}

// The plain gear builds a block's multi-level tables before its first symbol, and a failed
// allocation fails the block; the fast gears build them only when the refilling step needs them
// (inflate.cpp), so a fixed block whose codes all resolve in the packed tables needs none. A
// dynamic header's code-length code is always built.
TEST(Inflate, OutOfMemoryForTables) {
    const zip::TableBlockAllocator saved = zip::TableBlocks;
    // Makes each table allocation fail. TableBlocks is shared, so the saved allocator is put back
    // at the end.
    zip::TableBlocks.allocate = [](std::size_t) -> void* { return nullptr; };
    DeflateWriter endOnly;
    endOnly.Fixed(true);
    endOnly.EndOfBlock();
    DeflateWriter dynamic;
    dynamic.Dynamic(true, StandardDynamic());
    dynamic.EndOfBlock();
    ASSERT_TRUE(zip::SetGear(zip::Gear::Plain));
    // The fixed block hands the builder's result on: TableNoMemory, which reads as ReadFailed.
    EXPECT_EQ(Inflated(endOnly.bytes()).result, zip::ExtractReadFailed);
    // Here the code-length code already fails to get its table, which is why the result is the
    // same in either gear.
    EXPECT_EQ(Inflated(dynamic.bytes()).result, zip::ExtractBadArchive);
    ASSERT_TRUE(zip::SetGear(zip::BestGear()));
    // Succeeds without memory: the only symbol, end of block, resolves in the packed tables.
    EXPECT_EQ(Inflated(endOnly.bytes()).result, zip::ExtractOk);
    EXPECT_EQ(Inflated(dynamic.bytes()).result, zip::ExtractBadArchive);
    zip::TableBlocks = saved;
}

// Thousands of empty blocks decode to nothing, one block at a time, without tables leaking.
TEST(Inflate, ThousandsOfEmptyBlocks) {
    DeflateWriter w;
    for (int i = 0; i < 3000; ++i) {
        // Fixed and stored blocks take turns, so the decoder passes through byte alignment and an
        // empty stored block 3000 times.
        w.Fixed(false);
        w.EndOfBlock();
        w.Stored({}, false);
    }
    w.Dynamic(true, StandardDynamic());
    w.EndOfBlock();
    const DecodeRun run = Inflated(w.bytes());
    EXPECT_EQ(run.result, zip::ExtractOk);
    EXPECT_TRUE(run.output.empty());
}

// Compresses with zlib in one call. The negative window size, -15, asks for a raw Deflate stream
// without zlib's header and checksum, which is what Inflate reads.
Bytes ZlibRaw(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    // deflateBound is asked after deflateInit2, so it knows the settings. With room for the worst
    // case a single call with Z_FINISH must end the stream.
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    // next_in may be declared non-const, but deflate only reads from it.
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Text-like data with repeats near and far.
Bytes MixedData(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    const std::string words[] = {"inflate ", "window ", "block ", "distance ", "length ", "\n", "0123456789 "};
    Bytes data;
    while (data.size() < size) {
        if (random() % 8 == 0 && data.size() > 300) {
            // The size check above keeps the subtraction positive. With lengths of 3 to 257 the
            // source ends before the current end of data. It can lie more than 32768 bytes back,
            // out of reach for a match.
            const std::size_t from = random() % (data.size() - 258);
            const std::size_t length = 3 + random() % 255;
            for (std::size_t i = 0; i < length; ++i) data.push_back(data[from + i]);
        } else if (random() % 16 == 0) {
            data.push_back(static_cast<std::uint8_t>(random()));
        } else {
            // The 7 is the number of entries in words and must change with it.
            const std::string& word = words[random() % 7];
            data.insert(data.end(), word.begin(), word.end());
        }
    }
    // The last word or repeat may overshoot, so the rest is cut off.
    data.resize(size);
    return data;
}

// After Inflate, the bit reader stands behind the last bit of the data: the bytes that follow
// (here a marker, as a data descriptor would) are read next. The data ends at many places
// relative to the 2048-byte input blocks.
TEST(Inflate, BitReaderEndsBehindTheData) {
    std::vector<Bytes> streams;
    DeflateWriter fixed;
    fixed.Fixed(true);
    fixed.Literals("end of data");
    fixed.EndOfBlock();
    streams.push_back(fixed.bytes());
    DeflateWriter stored;
    stored.Stored(RandomBytes(3000, 11), true);
    streams.push_back(stored.bytes());
    for (std::size_t size : {2000u, 4096u, 7000u, 20000u, 65000u}) {
        for (int level : {1, 6, 9})
            streams.push_back(ZlibRaw(MixedData(size, static_cast<std::uint32_t>(size + level)), level));
    }
    // Eight different bytes, so a reader that is off by even one byte gives other values below.
    const Bytes marker = {'D', 'E', 'S', 'C', 0x00, 0x11, 0x22, 0x33};
    for (std::size_t i = 0; i < streams.size(); ++i) {
        Bytes file = streams[i];
        file.insert(file.end(), marker.begin(), marker.end());
        std::uint32_t first = 0, second = 0;
        // The compressed size is given as unknown, so the end has to come from the stream's own
        // final block.
        const DecodeRun run = legacy_test::RunDecoder(file, {zip::UnknownSizeMark, zip::UnknownSizeMark, 8}, [&] {
            const zip::ExtractResult result = zip::Inflate();
            // The last code may end inside a byte, and the marker starts at the next whole one.
            // With 11 bits in the buffer 3 are dropped, and the 8 left are the marker's first
            // byte.
            zip::DropBits(static_cast<std::uint8_t>(zip::State.BitCount % 8));
            zip::NeedBits(16);
            // The lower half comes first, since the reader delivers bytes from the low end; the
            // next 16 bits are placed above it.
            first = zip::State.BitBuffer & 0xFFFF;
            zip::DropBits(16);
            zip::NeedBits(16);
            first |= (zip::State.BitBuffer & 0xFFFF) << 16;
            zip::DropBits(16);
            zip::NeedBits(16);
            second = zip::State.BitBuffer & 0xFFFF;
            zip::DropBits(16);
            return result;
        });
        EXPECT_EQ(run.result, zip::ExtractOk) << "stream " << i;
        // 'D' (0x44) is the lowest byte and 'C' (0x43) the highest.
        EXPECT_EQ(first, 0x43534544u) << "stream " << i;  // "DESC"
        // The bytes 0x00 and 0x11, again lowest first; the last two marker bytes are not read.
        EXPECT_EQ(second, 0x1100u) << "stream " << i;
    }
}

// One run of Inflate with the fast gear on or off, and what it left observable.
legacy_test::RunObservation InflateObserved(const Bytes& file, std::int32_t compressedSize, zip::Gear gear,
                                            int abortAtPoll) {
    // Callers must ask only for a gear this processor can run. The best gear is set again
    // afterwards, so other tests are not left in the one tried here.
    EXPECT_TRUE(zip::SetGear(gear));
    const legacy_test::RunObservation o =
        legacy_test::ObserveRun(file, {compressedSize, 0, 0}, zip::Inflate, abortAtPoll);
    zip::SetGear(zip::BestGear());
    return o;
}

// The BMI2 loop runs only where the processor has BMI2: elsewhere the switch refuses it and the
// decoders stay in the gear they were in.
TEST(Inflate, GearSwitchRefusesWhatTheProcessorCannotRun) {
#if defined(__x86_64__) || defined(__i386__)
    // Fills in the processor data that __builtin_cpu_supports looks at.
    __builtin_cpu_init();
    const bool bmi2 = __builtin_cpu_supports("bmi2") != 0;
#else
    const bool bmi2 = false;
#endif
    EXPECT_EQ(zip::BestGear(), bmi2 ? zip::Gear::FastBmi2 : zip::Gear::Fast);
    // Starts from Plain because BestGear never returns it: a refused switch then shows as an
    // unchanged gear.
    ASSERT_TRUE(zip::SetGear(zip::Gear::Plain));
    EXPECT_EQ(zip::SetGear(zip::Gear::FastBmi2), bmi2);
    EXPECT_EQ(zip::CurrentGear(), bmi2 ? zip::Gear::FastBmi2 : zip::Gear::Plain);
    zip::SetGear(zip::BestGear());
}

// The fast gear must be invisible: on intact, damaged and cut streams, and with aborts, every
// run gives the same result, output, input blocks read, message pumps, progress polls and
// reader position as the plain bit reader.
TEST(Inflate, FastGearMatchesThePlainBitReader) {
    std::mt19937 random(77);
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    // Damage goes by round % 4 and the kind of data by round % 5, so every pairing comes up once
    // in 20 rounds.
    for (int round = 0; round < 120; ++round) {
        const std::size_t size = 1 + random() % 150000;
        Bytes data = round % 5 == 0 ? RandomBytes(size, static_cast<std::uint32_t>(round))
                                    : MixedData(size, static_cast<std::uint32_t>(round));
        Bytes file = ZlibRaw(data, static_cast<int>(random() % 10), strategies[random() % 5]);
        // Taken before the unrelated bytes are added below, so it covers only the Deflate data.
        std::int32_t compressedSize = static_cast<std::int32_t>(file.size());
        int abortAtPoll = 0;
        switch (round % 4) {
        case 0: break;  // intact
        case 1:         // damaged
            for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
                // Two flips can hit the same bit and cancel out, so a damaged stream may still
                // decode. Only agreement with the plain gear is asked for, not an error.
                file[random() % file.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            }
            break;
        case 2:  // cut
            // Keeps 0 to size - 1 bytes, so even an empty stream can come up.
            file.resize(random() % file.size());
            compressedSize = static_cast<std::int32_t>(file.size());
            break;
        case 3: abortAtPoll = 1 + static_cast<int>(random() % 5); break;
        }
        // Bytes after the entry, the same for each gear, so a loop that takes in bits beyond the
        // data meets noise and must still leave the reader where the plain one does.
        const Bytes after = RandomBytes(64, static_cast<std::uint32_t>(round + 1000));
        file.insert(file.end(), after.begin(), after.end());

        const legacy_test::RunObservation plain = InflateObserved(file, compressedSize, zip::Gear::Plain, abortAtPoll);
        // The fast loop for any processor, the one for BMI2 where the processor has it, and the
        // one with the 32-bit bit buffer of 32-bit processors.
        for (const zip::Gear gear : {zip::Gear::Fast, zip::Gear::FastBmi2, zip::Gear::Fast32}) {
            // BestGear is FastBmi2 only where the processor has it; elsewhere SetGear would refuse
            // and fail InflateObserved.
            if (gear == zip::Gear::FastBmi2 && gear != zip::BestGear()) continue;
            const legacy_test::RunObservation fast = InflateObserved(file, compressedSize, gear, abortAtPoll);
            SCOPED_TRACE("round " + std::to_string(round) +
                         (gear == zip::Gear::Fast     ? ", generic loop"
                          : gear == zip::Gear::Fast32 ? ", 32-bit buffer loop"
                                                      : ""));
            legacy_test::ExpectSameObservations(fast, plain);
            // Agreement alone would not show an error common to both gears, so intact rounds are
            // also checked against the original data.
            if (round % 4 == 0) {
                EXPECT_EQ(fast.run.result, zip::ExtractOk);
                EXPECT_TRUE(fast.run.output == data);
            }
        }
    }
}

}  // namespace
