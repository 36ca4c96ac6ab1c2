// Randomized differential test: data of varied shapes, deflated by zlib (the test oracle) at
// random levels, strategies, window and memory sizes, wrapped into ZIP entries with and without
// data descriptors, extracted by ExtractEntry and compared byte for byte. Every other round runs
// in the Fast32 gear, the fast loop of 32-bit processors (the loop with the 32-bit bit buffer).
//
// zlib never emits a distance above 32506 (it keeps a look-ahead margin in its window), so the
// period-32768 shape exercises long distances and the window wrap; distance 32768 itself is in
// the crafted streams of inflate_test.cpp and the fixture archives of other encoders.
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <string>

#include "tests/support/zip_test_support.h"
#include "zip/unzip/extract.h"
#include "zip/unzip/gears.h"

namespace {

using ziptest::Entry;

enum class Shape { Text, Binary, Runs, ShortPeriods, Period32768, Incompressible, Mixed };
constexpr Shape Shapes[] = {Shape::Text,        Shape::Binary,         Shape::Runs, Shape::ShortPeriods,
                            Shape::Period32768, Shape::Incompressible, Shape::Mixed};

const char* ShapeName(Shape shape) {
    switch (shape) {
    case Shape::Text: return "text";
    case Shape::Binary: return "binary";
    case Shape::Runs: return "runs";
    case Shape::ShortPeriods: return "short periods";
    case Shape::Period32768: return "period 32768";
    case Shape::Incompressible: return "incompressible";
    case Shape::Mixed: return "mixed";
    }
    return "?";
}

std::string MakeData(Shape shape, std::size_t size, std::mt19937& random) {
    std::string data;
    data.reserve(size + 300);
    auto byte = [&] { return static_cast<char>(random() & 0xFF); };
    switch (shape) {
    case Shape::Text: {
        static const char* const words[] = {"the ",  "window ", "of ", "inflate ", "copies ", "bytes ",
                                            "from ", "behind ", "; ",  "\n",       "int ",    "return "};
        while (data.size() < size) data += words[random() % 12];
        break;
    }
    case Shape::Binary:  // a skewed byte distribution with some structure, like machine code
        while (data.size() < size) {
            const auto r = static_cast<std::uint32_t>(random());
            data += static_cast<char>(r % 7 == 0 ? r >> 8 : (r >> 8) % 16);
        }
        break;
    case Shape::Runs:  // long runs: matches at distance 1 of length 258, again and again
        while (data.size() < size) data.append(1 + random() % 2000, byte());
        break;
    case Shape::ShortPeriods:  // overlapping copies with distances 2 to 16
        while (data.size() < size) {
            std::string unit;
            for (std::size_t n = 2 + random() % 15; n > 0; --n) unit += byte();
            for (std::size_t n = 1 + random() % 100; n > 0; --n) data += unit;
        }
        break;
    case Shape::Period32768: {  // the same 32768 bytes over and over, slightly changed
        std::string unit;
        for (int i = 0; i < 32768; ++i) unit += byte();
        while (data.size() < size) {
            unit[random() % unit.size()] = byte();
            data += unit;
        }
        break;
    }
    case Shape::Incompressible:
        while (data.size() < size) data += byte();
        break;
    case Shape::Mixed:
        while (data.size() < size) {
            const Shape part = Shapes[random() % 5];
            data += MakeData(part, 1 + random() % 5000, random);
        }
        break;
    }
    data.resize(size);
    return data;
}

struct Settings {
    int level, strategy, windowBits, memLevel;
};

std::string Deflate(const std::string& data, const Settings& s) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, s.level, Z_DEFLATED, -s.windowBits, s.memLevel, s.strategy), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

class InflateDifferential : public ziptest::ScratchTest {};

TEST_F(InflateDifferential, ZlibStreamsExtractByteExact) {
    std::uint32_t seed = 20250101;
    if (const char* text = std::getenv("INFLATE_DIFF_SEED"))
        seed = static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
    std::mt19937 random(seed);
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};

    for (int round = 0; round < 140; ++round) {
        const Shape shape = Shapes[round % 7];
        const std::size_t size = random() % 3 == 0 ? random() % 2000 : random() % 300000;
        const std::string data = MakeData(shape, size, random);
        const Settings settings = {static_cast<int>(random() % 10), strategies[random() % 5],
                                   9 + static_cast<int>(random() % 7), 1 + static_cast<int>(random() % 9)};
        const std::string compressed = Deflate(data, settings);
        const std::uint32_t crc = ziptest::Crc32(data);

        Entry entry;
        entry.name = "entry.bin";
        entry.method = 8;
        entry.data = compressed;
        entry.localCrc = crc;
        entry.localUncompressed = static_cast<std::uint32_t>(data.size());
        const bool descriptor = random() % 2 == 0;
        if (descriptor) {
            entry.flags = 0x0008;
            entry.localCrc = entry.localCompressed = entry.localUncompressed = 0;
            entry.trailer = ziptest::DataDescriptor(crc, static_cast<std::uint32_t>(compressed.size()),
                                                    static_cast<std::uint32_t>(data.size()), random() % 4 != 0);
        }
        Entry next;  // something behind the entry, as in a real archive
        next.name = "next.txt";
        next.data = "after";

        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + ShapeName(shape) +
                     ", " + std::to_string(size) + " bytes, level " + std::to_string(settings.level) + ", strategy " +
                     std::to_string(settings.strategy) + ", window " + std::to_string(settings.windowBits) +
                     ", memLevel " + std::to_string(settings.memLevel) + (descriptor ? ", descriptor" : ""));
        const zip::Gear gear = round % 2 == 0 ? zip::BestGear() : zip::Gear::Fast32;
        SCOPED_TRACE(gear == zip::Gear::Fast32 ? "32-bit buffer loop" : "best gear");
        const std::string archive = Archive(ziptest::BuildZip({entry, next}));
        const std::string output = Out("entry.bin");
        ASSERT_TRUE(zip::SetGear(gear));
        const zip::ExtractResult result = zip::ExtractEntry(archive.c_str(), output.c_str(), 0, 0, 0, 0);
        zip::SetGear(zip::BestGear());
        ASSERT_EQ(result, zip::ExtractOk);
        const std::string extracted = ziptest::ReadFile(OutPath("entry.bin"));
        ASSERT_EQ(extracted.size(), data.size());
        ASSERT_TRUE(extracted == data);
    }
}

}  // namespace
